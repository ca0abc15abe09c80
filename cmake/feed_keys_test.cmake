# Runs with cmake -P: tavrin_feed_key_fault against a key minisign has just made and texts near
# it. -DMINISIGN=path -DWORK=scratch folder
include("${CMAKE_CURRENT_LIST_DIR}/feed_keys.cmake")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${MINISIGN}" -G -W -p "${WORK}/key.pub" -s "${WORK}/key.sec"
                RESULT_VARIABLE made OUTPUT_QUIET)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "minisign -G failed: ${made}")
endif()
file(STRINGS "${WORK}/key.pub" pub_lines)
list(GET pub_lines 1 good)
file(READ "${WORK}/key.pub" whole_file)
string(SUBSTRING "${good}" 0 55 short)
string(SUBSTRING "${good}" 2 -1 after_algorithm)

function(expect name key expected)
  tavrin_feed_key_fault("${key}" fault)
  if(NOT fault STREQUAL expected)
    message(SEND_ERROR "${name}: got \"${fault}\", expected \"${expected}\"")
  endif()
endfunction()

set(not_base64 "is not Base64; give the second line of the .pub file that minisign -G writes")
expect(KeyMinisignMade "${good}" "")
expect(WholePubFile "${whole_file}" "${not_base64}")
expect(Space "${short} " "${not_base64}")
expect(OneShort "${short}" "has 55 characters; a minisign public key line has 56")
expect(Padded "${good}=" "has 57 characters; a minisign public key line has 56")
# "ED" (a signature's prehashed algorithm) is no key algorithm.
expect(OtherAlgorithm "RU${after_algorithm}"
       "is no Ed25519 minisign public key (those lines begin with RWQ, RWR, RWS or RWT)")
