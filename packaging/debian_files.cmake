# CPack pre-build script: completes the staged Debian package tree before it is packed.
# CPack names the library dependencies only with dpkg-shlibdeps and file, and without them says so
# in passing and packs a .deb that installs where the binary cannot run.
foreach(tool dpkg-shlibdeps file)
    find_program(found_${tool} ${tool})
    if(NOT found_${tool})
        message(FATAL_ERROR "${tool} not found: the package's library dependencies need it "
                            "(apt-get install dpkg-dev file)")
    endif()
endforeach()
# (file(COPY), as file(INSTALL) would put the DESTDIR that CPack sets in front once more.)
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
# Modes as Debian wants them, whatever the source tree's or the umask: 0644 for these files, and
# 0755 for every directory of the package (those made here and those the install made).
file(COPY ${CPACK_PKTRAISE_DOC_FILES} DESTINATION ${root}/share/doc/pktraise
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
configure_file(${CPACK_PKTRAISE_LINTIAN_OVERRIDES} ${root}/share/lintian/overrides/pktraise COPYONLY)
file(CHMOD ${root}/share/lintian/overrides/pktraise
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB_RECURSE staged LIST_DIRECTORIES true ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(path ${CPACK_TEMPORARY_INSTALL_DIRECTORY} ${staged})
    if(IS_DIRECTORY ${path})
        file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
endforeach()
# As dh_strip does: no symbols, and no compiler identification or notes either.
execute_process(
    COMMAND ${CPACK_PKTRAISE_STRIP} --remove-section=.comment --remove-section=.note
            ${root}/bin/pktraise
    RESULT_VARIABLE stripped)
if(NOT stripped EQUAL 0)
    message(FATAL_ERROR "could not strip ${root}/bin/pktraise")
endif()
