# The capture library on Windows: the desktop's wpcap.dll.
#
# Declarations come from the libpcap headers installed on the build host (they carry the Windows
# branches), exposed through a folder holding only links to them: the host's /usr/include itself
# must stay off the include path. The import library is made from our own list of the functions
# pktraise calls (capture/wpcap/wpcap.def), so no capture SDK is needed.
set(pktraise_pcap_headers /usr/include/pcap.h /usr/include/pcap)
foreach(header ${pktraise_pcap_headers})
    if(NOT EXISTS ${header})
        message(FATAL_ERROR "${header} not found: the libpcap headers (package libpcap-dev) are "
                            "needed for the Windows build too")
    endif()
endforeach()
set(PCAP_INCLUDE_DIR ${CMAKE_BINARY_DIR}/pcap-include)
file(MAKE_DIRECTORY ${PCAP_INCLUDE_DIR})
foreach(header ${pktraise_pcap_headers})
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${PCAP_INCLUDE_DIR}/${name} SYMBOLIC)
endforeach()

if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
endif()
set(pktraise_wpcap_def ${PROJECT_SOURCE_DIR}/capture/wpcap/wpcap.def)
set(pktraise_wpcap_import ${CMAKE_BINARY_DIR}/libwpcap.a)
add_custom_command(
    OUTPUT ${pktraise_wpcap_import}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${pktraise_wpcap_def} --dllname wpcap.dll
            --output-lib ${pktraise_wpcap_import}
    DEPENDS ${pktraise_wpcap_def}
    COMMENT "Import library for wpcap.dll"
    VERBATIM)
add_custom_target(pktraise_wpcap_import DEPENDS ${pktraise_wpcap_import})

add_library(pcap_library STATIC IMPORTED GLOBAL)
set_target_properties(pcap_library PROPERTIES IMPORTED_LOCATION ${pktraise_wpcap_import}
                                              INTERFACE_LINK_LIBRARIES ws2_32)
add_dependencies(pcap_library pktraise_wpcap_import)

# The capture headers include winsock2.h, which must not follow the old winsock.h that the full
# windows.h pulls in; the lean windows.h also halves the compile time of every file using it.
add_compile_definitions(WIN32_LEAN_AND_MEAN)
