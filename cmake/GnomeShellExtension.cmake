# GNOME Shell extensions of this tree, built from one body in both of the shell's formats into one
# directory <uuid>/, which every shell version of the list loads:
#   extension/__init__.js  the legacy format (GNOME 43 and 44), wrapped by legacy.js
#   extension.js           the ES-module format (GNOME 45 and later), wrapped by module.js
#   metadata.json
# The legacy importer of gjs takes the directory extension/ before the file extension.js (checked
# on GNOME 43), and GNOME 45 onwards imports extension.js only (checked on GNOME 48).
set(PKTRAISE_GNOME_EXTENSION_WRAPPERS ${PROJECT_SOURCE_DIR}/window/gnome/shell-extension)
# The shell versions the extensions are tested on (tests/gnome), the versions their metadata
# lists: a shell of another version takes them as out of date.
set(PKTRAISE_GNOME_SHELL_VERSIONS 43 48)

# gnome_shell_extension(TARGET UUID BODY NAME DESCRIPTION [SESSION_MODES mode...]): the extension
# in ${CMAKE_CURRENT_BINARY_DIR}/${UUID}, built by TARGET (part of ALL).
function(gnome_shell_extension target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "UUID;BODY;NAME;DESCRIPTION" "SESSION_MODES")
    if(NOT arg_SESSION_MODES)
        set(arg_SESSION_MODES user)
    endif()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${arg_UUID})
    set(wrappers ${PKTRAISE_GNOME_EXTENSION_WRAPPERS}/legacy.js
                 ${PKTRAISE_GNOME_EXTENSION_WRAPPERS}/module.js)
    string(REPLACE ";" "," versions "${PKTRAISE_GNOME_SHELL_VERSIONS}")
    string(REPLACE ";" "," modes "${arg_SESSION_MODES}")
    add_custom_command(
        OUTPUT ${dir}/metadata.json ${dir}/extension.js ${dir}/extension/__init__.js
        COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DBODY=${arg_BODY}
                -DWRAPPERS=${PKTRAISE_GNOME_EXTENSION_WRAPPERS} -DUUID=${arg_UUID}
                -DNAME=${arg_NAME} -DDESCRIPTION=${arg_DESCRIPTION} -DVERSIONS=${versions}
                -DMODES=${modes} -P ${PKTRAISE_GNOME_EXTENSION_WRAPPERS}/wrap.cmake
        DEPENDS ${arg_BODY} ${wrappers} ${PKTRAISE_GNOME_EXTENSION_WRAPPERS}/wrap.cmake
        COMMENT "GNOME Shell extension ${arg_UUID}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${dir}/metadata.json ${dir}/extension.js
                                            ${dir}/extension/__init__.js)
    set_target_properties(${target} PROPERTIES EXTENSION_DIR ${dir})
endfunction()
