# Runs the web client's production build; called by web/CMakeLists.txt as
#   cmake -DNPM=<npm> -DWEB_DIR=<web/> -DOUT_DIR=<dir> -DSTAMP=<file> -P build_client.cmake
# The output folder is emptied and refilled; STAMP is touched on success.

if(NOT EXISTS "${WEB_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR
    "web/node_modules is missing or incomplete: run scripts/install-deps "
    "(it runs npm ci in web/) before building.")
endif()
if(NOT NPM)
  message(FATAL_ERROR "npm was not found: run scripts/install-deps, then re-run cmake.")
endif()

execute_process(
  COMMAND "${NPM}" run build --silent -- --outDir "${OUT_DIR}" --logLevel warn
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "web client build failed (npm run build in ${WEB_DIR}): ${result}")
endif()
file(TOUCH "${STAMP}")
