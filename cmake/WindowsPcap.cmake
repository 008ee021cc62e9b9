# The capture library on Windows: the desktop's wpcap.dll.
#
# Declarations come from the libpcap headers installed on the build host (they carry the Windows
# branches), exposed through a folder holding only links to them: the host's /usr/include itself
# must stay off the include path.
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

# The capture headers include winsock2.h, which must not follow the old winsock.h that the full
# windows.h pulls in; the lean windows.h also halves the compile time of every file using it.
add_compile_definitions(WIN32_LEAN_AND_MEAN)

# pktraise.exe does not import wpcap.dll: it loads it at run time from the capture library's own
# folders (capture/wpcap/wpcap_library.cpp), so no import library and no capture SDK are needed.
add_library(pcap_library STATIC ${PROJECT_SOURCE_DIR}/capture/wpcap/wpcap_library.cpp)
target_include_directories(pcap_library PRIVATE ${PCAP_INCLUDE_DIR})
