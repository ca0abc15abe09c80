# Builds the installer page: `npm ci` first when node_modules is missing or older than the lock
# file, then the Vite build into DIST_DIR, then touches STAMP.
# cmake -DNPM=… -DPAGES_DIR=… -DDIST_DIR=… -DSTAMP=… -DSETTINGS=… -P build_pages.cmake
set(installed "${PAGES_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${PAGES_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  message(STATUS "Installing the installer page's npm packages")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${PAGES_DIR}"
    COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "TAVRIN_SETTINGS=${SETTINGS}"
          "${NPM}" run --silent build --
          --outDir "${DIST_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${PAGES_DIR}"
  COMMAND_ERROR_IS_FATAL ANY)
file(TOUCH "${STAMP}")
