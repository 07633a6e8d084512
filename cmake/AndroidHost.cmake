# The parts of the Android platform that Debian packages for the host: libutils (RefBase, sp,
# String16) and liblog. They live under /usr/include/android and /usr/lib/<triplet>/android and
# ship no CMake or pkg-config files, so this module makes imported targets for them.

set(VSIM_ANDROID_INCLUDE_DIR "/usr/include/android" CACHE PATH "Headers of Debian's android-libutils-dev")
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(_vsim_android_libdir "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android")
else()
    set(_vsim_android_libdir "/usr/lib/android")
endif()
set(VSIM_ANDROID_LIBRARY_DIR "${_vsim_android_libdir}" CACHE PATH "Libraries of Debian's android-libutils-dev and android-liblog-dev")

find_library(VSIM_ANDROID_UTILS utils PATHS "${VSIM_ANDROID_LIBRARY_DIR}" NO_DEFAULT_PATH)
find_library(VSIM_ANDROID_LOG log PATHS "${VSIM_ANDROID_LIBRARY_DIR}" NO_DEFAULT_PATH)
if(NOT EXISTS "${VSIM_ANDROID_INCLUDE_DIR}/utils/String16.h" OR NOT VSIM_ANDROID_UTILS OR NOT VSIM_ANDROID_LOG)
    message(FATAL_ERROR "Debian's android-libutils-dev and android-liblog-dev are needed "
                        "(scripts/setup.sh installs them).")
endif()

# Debian's libutils comes from a later Android release than API 23: its String16.h ends with a
# C++17 deduction guide for StaticString16, which the device's header does not have and which a
# gnu++11 compiler cannot parse. The library is compiled as gnu++11, as the device tree compiles
# it, so the build makes a view of that header with the guide fenced off for C++17 and leaves the
# installed header alone.
set(VSIM_COMPAT_INCLUDE_DIR "${CMAKE_BINARY_DIR}/android-compat")
file(READ "${VSIM_ANDROID_INCLUDE_DIR}/utils/String16.h" _vsim_string16)
string(REGEX REPLACE
    "(template <typename F>[ \t\r\n]+StaticString16\\(const F&\\)[ \t]*->[^;]*;)"
    "#if __cplusplus >= 201703L\n\\1\n#endif"
    _vsim_string16_view "${_vsim_string16}")
# Its helper for StaticString16 has a C++14 constexpr body, which clang (unlike GCC) rejects in
# gnu++11 even though nothing instantiates it; the fuzz and sanitizer builds use clang.
string(REGEX REPLACE
    "(template <size_t N>[ \t\r\n]+static constexpr const StaticData<N> makeStaticData[^}]*})"
    "#if __cplusplus >= 201402L\n\\1\n#endif"
    _vsim_string16_view "${_vsim_string16_view}")
file(WRITE "${CMAKE_BINARY_DIR}/CMakeFiles/String16.h.view" "${_vsim_string16_view}")
configure_file("${CMAKE_BINARY_DIR}/CMakeFiles/String16.h.view"
               "${VSIM_COMPAT_INCLUDE_DIR}/utils/String16.h" COPYONLY)

foreach(_lib utils log)
    string(TOUPPER "${_lib}" _var)
    add_library(android::${_lib} SHARED IMPORTED)
    set_target_properties(android::${_lib} PROPERTIES IMPORTED_LOCATION "${VSIM_ANDROID_${_var}}")
endforeach()
set_target_properties(android::utils PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${VSIM_COMPAT_INCLUDE_DIR};${VSIM_ANDROID_INCLUDE_DIR}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${VSIM_COMPAT_INCLUDE_DIR};${VSIM_ANDROID_INCLUDE_DIR}")
set_target_properties(android::log PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${VSIM_ANDROID_INCLUDE_DIR}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${VSIM_ANDROID_INCLUDE_DIR}")

# Debian installs them outside the loader's path.
list(APPEND CMAKE_BUILD_RPATH "${VSIM_ANDROID_LIBRARY_DIR}")
list(APPEND CMAKE_INSTALL_RPATH "${VSIM_ANDROID_LIBRARY_DIR}")
