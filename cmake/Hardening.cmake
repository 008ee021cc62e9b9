# Debian's hardening build flags (dpkg-buildflags, with bindnow), on pktraise_build_flags, so that
# the binary that the package ships has them: fortified libc calls, a stack protector, a read-only relocation table
# resolved at start-up. Left out of the sanitizer build of the fuzz targets, whose run-time
# checks the fortified calls would bypass, and of the Windows cross build.
if(WIN32 OR PKTRAISE_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()
target_compile_options(pktraise_build_flags INTERFACE
    -fstack-protector-strong
    # The fortified calls need an optimising build; plain Debug builds warn.
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>"
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>")
target_link_options(pktraise_build_flags INTERFACE LINKER:-z,relro,-z,now)
