# Whether this machine's Wine has a wpcap.dll that captures (Wine 10's forwards pcap_loop to the
# Linux libpcap; Wine 8's is a stub that fails at once), measured by running wpcap_probe.cpp under
# it. Sets PKTRAISE_WINE_CAPTURES to 1, 0, or "" when it cannot be measured (not root). The
# result is kept in the cache for the Wine it was measured with.
function(pktraise_probe_wine_capture)
    execute_process(COMMAND ${PKTRAISE_WINE} --version OUTPUT_VARIABLE wine_version
                    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(SHA256 ${CMAKE_CURRENT_SOURCE_DIR}/wpcap_probe.cpp probe_hash)
    set(measured_on "${wine_version}, probe ${probe_hash}")
    if(DEFINED CACHE{PKTRAISE_WINE_CAPTURES} AND PKTRAISE_WINE_CAPTURES_MEASURED_ON STREQUAL
                                                   measured_on)
        return()
    endif()
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    find_program(PKTRAISE_UNSHARE unshare)
    if(NOT uid STREQUAL "0" OR NOT PKTRAISE_UNSHARE)
        # Not cached: a later configure as root measures it.
        set(PKTRAISE_WINE_CAPTURES "" PARENT_SCOPE)
        message(STATUS "Not root: whether ${wine_version}'s wpcap.dll captures is not measured")
        return()
    endif()

    set(probe_dir ${CMAKE_CURRENT_BINARY_DIR}/wpcap_probe)
    file(REMOVE_RECURSE ${probe_dir})
    file(MAKE_DIRECTORY ${probe_dir})
    execute_process(
        COMMAND ${PKTRAISE_MINGW_CXX} -Wall -Wextra -O1 -static -o ${probe_dir}/wpcap_probe.exe
                ${CMAKE_CURRENT_SOURCE_DIR}/wpcap_probe.cpp -lws2_32
        RESULT_VARIABLE built ERROR_VARIABLE build_errors)
    if(NOT built EQUAL 0)
        message(FATAL_ERROR "The Wine capture probe does not build:\n${build_errors}")
    endif()
    # A prefix of its own whose Wine services start in the probe's network namespace, which holds
    # only its loopback interface; no display, so no window can come up.
    execute_process(
        COMMAND timeout -k 5 180 ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                --unset=WINESERVER WINEPREFIX=${probe_dir}/prefix WINEDEBUG=-all
                WINEDLLOVERRIDES=mscoree,mshtml= ${PKTRAISE_UNSHARE} --net sh -c [[
            ip link set lo up || exit 2
            "$2" "$1/wpcap_probe.exe"
            status=$?
            wineserver -k
            wineserver -w
            exit $status
        ]] sh ${probe_dir} ${PKTRAISE_WINE}
        WORKING_DIRECTORY ${probe_dir}
        RESULT_VARIABLE status OUTPUT_VARIABLE answer ERROR_VARIABLE wine_errors)
    file(REMOVE_RECURSE ${probe_dir})
    string(REPLACE "\r" "" answer "${answer}")
    string(STRIP "${answer}" answer)
    if(status EQUAL 0)
        set(captures 1)
    elseif(status EQUAL 1)
        set(captures 0)
    else()
        string(CONCAT failure "The Wine capture probe could not run under ${wine_version} "
                              "(status ${status}): ${answer}\n${wine_errors}")
        if(PKTRAISE_STRICT_TESTS)
            message(FATAL_ERROR "${failure}")
        endif()
        message(STATUS "${failure}")
        set(PKTRAISE_WINE_CAPTURES "" PARENT_SCOPE)
        return()
    endif()
    message(STATUS "${wine_version}'s wpcap.dll captures: ${captures} (${answer})")
    set(PKTRAISE_WINE_CAPTURES ${captures} CACHE INTERNAL "Whether Wine's wpcap.dll captures")
    set(PKTRAISE_WINE_CAPTURES_MEASURED_ON "${measured_on}" CACHE INTERNAL
        "The Wine that PKTRAISE_WINE_CAPTURES was measured on")
endfunction()
