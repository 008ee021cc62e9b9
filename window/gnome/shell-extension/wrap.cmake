# cmake -P: writes one GNOME Shell extension's directory DIR from the shared BODY (see
# cmake/GnomeShellExtension.cmake). VERSIONS and MODES are comma-separated.
cmake_minimum_required(VERSION 3.18)
file(READ ${BODY} body)
foreach(format legacy module)
    file(READ ${WRAPPERS}/${format}.js wrapper)
    string(FIND "${wrapper}" "// @BODY@\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${WRAPPERS}/${format}.js has no // @BODY@ line")
    endif()
    # string(REPLACE), not configure_file: the body's own @ signs stay as they are.
    string(REPLACE "// @BODY@\n" "${body}" text "${wrapper}")
    set(text_${format} "${text}")
endforeach()
file(WRITE ${DIR}/extension/__init__.js "${text_legacy}")
file(WRITE ${DIR}/extension.js "${text_module}")

foreach(value UUID NAME DESCRIPTION VERSIONS MODES)
    if(${value} MATCHES "[\"\\\\]")
        message(FATAL_ERROR "${value} (${${value}}) holds a character JSON would need escaped")
    endif()
endforeach()
string(REPLACE "," "\", \"" versions "${VERSIONS}")
string(REPLACE "," "\", \"" modes "${MODES}")
file(WRITE ${DIR}/metadata.json "{
  \"uuid\": \"${UUID}\",
  \"name\": \"${NAME}\",
  \"description\": \"${DESCRIPTION}\",
  \"shell-version\": [\"${versions}\"],
  \"session-modes\": [\"${modes}\"]
}
")
