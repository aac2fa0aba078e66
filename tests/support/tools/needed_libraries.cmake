# Fails when the program given as PROGRAM names a library matching FORBIDDEN (a regular
# expression) among its NEEDED entries, as the dynamic loader reads them.
#
#   cmake -DREADELF=readelf -DPROGRAM=build/src/korvane -DFORBIDDEN=libgst -P needed_libraries.cmake
execute_process(COMMAND ${READELF} --dynamic ${PROGRAM}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${READELF} cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
if(NOT entries)
    message(FATAL_ERROR "${PROGRAM} has no NEEDED entries: not a dynamic program")
endif()
set(wrong)
foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" library "${entry}")
    if(library MATCHES "${FORBIDDEN}")
        list(APPEND wrong ${library})
    endif()
endforeach()
if(wrong)
    message(FATAL_ERROR "${PROGRAM} links ${wrong}")
endif()
message(STATUS "${PROGRAM} links none of ${FORBIDDEN}")
