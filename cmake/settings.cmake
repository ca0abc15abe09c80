# Reads the product identity and hosts from settings.json, the one file the page build reads too.
file(READ "${PROJECT_SOURCE_DIR}/settings.json" TAVRIN_SETTINGS_JSON)
foreach(key name appId version configHost reportHost fallbackDownloadHost reporterEmail)
  string(JSON value GET "${TAVRIN_SETTINGS_JSON}" ${key})
  string(TOUPPER "${key}" upper)
  set(TAVRIN_SETTING_${upper} "${value}")
endforeach()
set(TAVRIN_PRODUCT_NAME "${TAVRIN_SETTING_NAME} Installer")
set(TAVRIN_BUNDLE_ID "${TAVRIN_SETTING_APPID}.installer")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/settings.json")
configure_file("${PROJECT_SOURCE_DIR}/src/core/build_settings.hpp.in"
               "${PROJECT_BINARY_DIR}/generated/core/build_settings.hpp" @ONLY)
