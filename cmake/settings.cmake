# Reads the product identity, hosts and feed keys from the settings file, the one file the page
# build reads too. A build for another product or key names its own file.
set(TAVRIN_SETTINGS "${PROJECT_SOURCE_DIR}/settings.json" CACHE FILEPATH "The product's settings")
if(NOT EXISTS "${TAVRIN_SETTINGS}")
  message(FATAL_ERROR "TAVRIN_SETTINGS: ${TAVRIN_SETTINGS} does not exist")
endif()
file(READ "${TAVRIN_SETTINGS}" TAVRIN_SETTINGS_JSON)
foreach(key name appId version configHost reportHost fallbackDownloadHost reporterEmail)
  string(JSON value GET "${TAVRIN_SETTINGS_JSON}" ${key})
  string(TOUPPER "${key}" upper)
  set(TAVRIN_SETTING_${upper} "${value}")
endforeach()
set(TAVRIN_PRODUCT_NAME "${TAVRIN_SETTING_NAME} Installer")

include("${CMAKE_CURRENT_LIST_DIR}/feed_keys.cmake")

# Sets `out` to the optional setting `key`, or to `default` when the settings lack it; a value
# that doesn't match `pattern` stops the configure: "{key} must be {what}".
function(tavrin_whole_number_setting key default pattern what out)
  string(JSON value ERROR_VARIABLE absent GET "${TAVRIN_SETTINGS_JSON}" ${key})
  if(absent)
    set(value ${default})
  elseif(NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "${TAVRIN_SETTINGS}: ${key} must be ${what}")
  endif()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# busyPatienceSeconds: how long one installation waits out busy servers in all.
tavrin_whole_number_setting(busyPatienceSeconds 300 "^[0-9]+$" "a whole number of seconds"
  TAVRIN_BUSY_PATIENCE_SECONDS)

# feedPublicKeys: minisign public keys as minisign prints them (the base64 line); optional.
set(TAVRIN_FEED_PUBLIC_KEYS "")
set(TAVRIN_FEED_PUBLIC_KEY_COUNT 0)
string(JSON keys_type ERROR_VARIABLE no_keys TYPE "${TAVRIN_SETTINGS_JSON}" feedPublicKeys)
if(NOT no_keys)
  if(NOT keys_type STREQUAL "ARRAY")
    message(FATAL_ERROR "${TAVRIN_SETTINGS}: feedPublicKeys must be a list")
  endif()
  string(JSON key_count LENGTH "${TAVRIN_SETTINGS_JSON}" feedPublicKeys)
  set(TAVRIN_FEED_PUBLIC_KEY_COUNT ${key_count})
  if(key_count GREATER 0)
    math(EXPR last "${key_count} - 1")
    set(seen_keys "")
    foreach(i RANGE ${last})
      string(JSON key GET "${TAVRIN_SETTINGS_JSON}" feedPublicKeys ${i})
      # Checked whole here, so a wrong key stops the build instead of every run. Base64 only, so
      # the text goes into a C++ literal as it stands.
      tavrin_feed_key_fault("${key}" fault)
      if(fault)
        message(FATAL_ERROR "${TAVRIN_SETTINGS}: feedPublicKeys[${i}] ${fault}")
      endif()
      if(key IN_LIST seen_keys)
        message(FATAL_ERROR "${TAVRIN_SETTINGS}: feedPublicKeys[${i}] is listed twice")
      endif()
      list(APPEND seen_keys "${key}")
      string(APPEND TAVRIN_FEED_PUBLIC_KEYS "\"${key}\", ")
    endforeach()
  endif()
endif()

# feedMaxAgeDays: signed feeds whose signature is older are refused; 0 (no limit) when absent.
# Up to about 2700 years, so the seconds fit any clock.
tavrin_whole_number_setting(feedMaxAgeDays 0 "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?$"
  "a whole number of days from 1 to 999999" TAVRIN_FEED_MAX_AGE_DAYS)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TAVRIN_SETTINGS}")
configure_file("${PROJECT_SOURCE_DIR}/src/core/build_settings.hpp.in"
               "${PROJECT_BINARY_DIR}/generated/core/build_settings.hpp" @ONLY)
