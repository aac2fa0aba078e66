# Every text the sources hand to tr() has a translation in TS: the file is brought up to date
# with the sources in a copy (as update_translations would) and must then hold no unfinished
# entry.
#   cmake -DLUPDATE=... -DTS=... -DSOURCE_DIR=... -DWORK=... -P check_complete.cmake
file(GLOB sources ${SOURCE_DIR}/shell/*.cpp ${SOURCE_DIR}/playback/*.cpp
     ${SOURCE_DIR}/settings/*.cpp ${SOURCE_DIR}/device/*.cpp ${SOURCE_DIR}/gstdevice/*.cpp
     ${SOURCE_DIR}/mediaclient/*.cpp ${SOURCE_DIR}/mediahost/*.cpp)
get_filename_component(name ${TS} NAME)
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${TS} ${WORK}/${name})
execute_process(COMMAND ${LUPDATE} -silent -locations none -no-obsolete ${sources}
                        -ts ${WORK}/${name}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "lupdate failed (${status})")
endif()
file(READ ${WORK}/${name} updated)
string(REGEX MATCHALL "<source>[^<]*</source>[ \n]*<translation type=\"unfinished\"" open
       "${updated}")
if(open)
    list(LENGTH open count)
    string(REGEX REPLACE "[ \n]*<translation type=\"unfinished\"" "" open "${open}")
    string(REPLACE ";" "\n" open "${open}")
    message(FATAL_ERROR "${count} texts lack a translation in ${name} "
                        "(cmake --build . --target update_translations, then translate):\n${open}")
endif()
message(STATUS "every text has a translation in ${name}")
