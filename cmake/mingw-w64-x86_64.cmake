# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PKTRAISE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PKTRAISE_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PKTRAISE_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${PKTRAISE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PKTRAISE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: the C++ runtime linked in, so that it imports system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# TCLAP is header-only and portable, but the host's /usr/include must never be on the include
# path (its C library headers would shadow mingw's): expose only tclap/ through a folder of links.
if(NOT CMAKE_IN_TRY_COMPILE AND NOT TCLAP_INCLUDE_DIR)
    if(NOT EXISTS /usr/include/tclap/CmdLine.h)
        message(FATAL_ERROR "TCLAP headers not found in /usr/include/tclap (package libtclap-dev)")
    endif()
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tclap-include)
    file(CREATE_LINK /usr/include/tclap ${CMAKE_BINARY_DIR}/tclap-include/tclap SYMBOLIC)
    set(TCLAP_INCLUDE_DIR ${CMAKE_BINARY_DIR}/tclap-include CACHE PATH "TCLAP headers (links)")
endif()
