# Provides the imported target pcap_library and the include path of the capture API.
if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/WindowsPcap.cmake)
else()
    find_path(PCAP_INCLUDE_DIR pcap/pcap.h REQUIRED)
    find_library(PCAP_LIBRARY pcap REQUIRED)
    add_library(pcap_library UNKNOWN IMPORTED)
    set_target_properties(pcap_library PROPERTIES IMPORTED_LOCATION ${PCAP_LIBRARY})

    # Builds without remote capture declare pcap_findalldevs_ex but do not provide it, so only
    # a link tells.
    include(CheckCXXSymbolExists)
    include(CMakePushCheckState)
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_INCLUDES ${PCAP_INCLUDE_DIR})
    set(CMAKE_REQUIRED_LIBRARIES ${PCAP_LIBRARY})
    check_cxx_symbol_exists(pcap_findalldevs_ex pcap/pcap.h PKTRAISE_PCAP_HAS_FINDALLDEVS_EX)
    cmake_pop_check_state()
endif()
add_library(pcap_headers INTERFACE)
target_include_directories(pcap_headers INTERFACE ${PCAP_INCLUDE_DIR})
