# Builds the web application into WEB/dist for the executable to embed: cmake -DWEB=<web> -P this.
if(NOT EXISTS ${WEB}/node_modules)
  message(FATAL_ERROR "web/dist is not built and web/node_modules is missing: run scripts/setup, then build "
                      "again (or configure with -DQUORVEL_WEB_DIST=<a built web application>)")
endif()
find_program(NPM npm)
if(NOT NPM)
  message(FATAL_ERROR "web/dist is not built and npm is not installed: run scripts/setup, then build again")
endif()
execute_process(COMMAND ${NPM} run --silent build -- --logLevel warn WORKING_DIRECTORY ${WEB} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the web build failed (npm run build in web/, status ${status})")
endif()
