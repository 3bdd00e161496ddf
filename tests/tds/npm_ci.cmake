# Installs the Node.js client's packages from its lock file into DEST (run by CTest before the
# client test). Usage: cmake -DSOURCE=dir -DDEST=dir -P npm_ci.cmake
file(MAKE_DIRECTORY ${DEST})
foreach(f package.json package-lock.json)
    configure_file(${SOURCE}/${f} ${DEST}/${f} COPYONLY)
endforeach()
if(EXISTS ${DEST}/node_modules/.package-lock.json
   AND NOT ${SOURCE}/package-lock.json IS_NEWER_THAN ${DEST}/node_modules/.package-lock.json)
    return()
endif()
find_program(NPM npm REQUIRED)
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --prefer-offline --fetch-timeout=60000
                        --fetch-retries=5
                WORKING_DIRECTORY ${DEST} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${result})")
endif()
