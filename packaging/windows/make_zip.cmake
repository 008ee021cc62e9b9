# cmake -DEXE=... -DSTRIP=... -DREADME=... -DLICENCE=... -DSTAGE=dir -DZIP=file -P make_zip.cmake
# Stages the zip's files in one folder named after the zip, the program without its debugging
# symbols and the texts with Windows line ends (older Notepads show a file with bare line feeds as
# one line), then zips that folder.
if(NOT EXISTS "${LICENCE}")
    message(FATAL_ERROR "${LICENCE} is missing: the Windows zip ships the licence, so it must "
                        "exist at the repository root")
endif()
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
configure_file("${EXE}" "${STAGE}/pktraise.exe" COPYONLY)
execute_process(COMMAND "${STRIP}" "${STAGE}/pktraise.exe" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "stripping ${STAGE}/pktraise.exe failed")
endif()
function(copy_with_windows_line_ends from to)
    file(READ "${from}" content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE "${to}" "${content}")
endfunction()
copy_with_windows_line_ends("${README}" "${STAGE}/README.txt")
copy_with_windows_line_ends("${LICENCE}" "${STAGE}/LICENSE.txt")
get_filename_component(stage_parent "${STAGE}" DIRECTORY)
get_filename_component(stage_name "${STAGE}" NAME)
file(REMOVE "${ZIP}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip "${stage_name}"
                WORKING_DIRECTORY "${stage_parent}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "zipping ${STAGE} failed")
endif()
