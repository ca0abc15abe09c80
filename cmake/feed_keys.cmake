# Sets `out` to why `key` is not a key the installer can check signatures with, or to "" when it
# is one. minisign's public key line is the Base64 of "Ed", an 8-byte key id and a 32-byte
# Ed25519 key: 56 characters without padding, the first three "RW" and one of Q, R, S, T.
function(tavrin_feed_key_fault key out)
  string(LENGTH "${key}" length)
  if(NOT key MATCHES "^[A-Za-z0-9+/]*=*$")
    set(fault "is not Base64; give the second line of the .pub file that minisign -G writes")
  elseif(NOT length EQUAL 56)
    set(fault "has ${length} characters; a minisign public key line has 56")
  elseif(NOT key MATCHES "^RW[QRST]")
    set(fault "is no Ed25519 minisign public key (those lines begin with RWQ, RWR, RWS or RWT)")
  else()
    set(fault "")
  endif()
  set(${out} "${fault}" PARENT_SCOPE)
endfunction()
