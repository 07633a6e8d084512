# Install rules, the CMake package (find_package(vsim) -> vsim::vsim) and the pkg-config file
# (vsim.pc). Layout, below the prefix:
#   lib*/libvsim.so*, lib*/libbinder_host.so*      the library and the host stand-in
#   include/vsim/IVSIMService.h                     the public header
#   include/vsim-host/{binder,cutils}/*.h           the stand-in's device headers, kept apart so
#                                                   they never shadow a real libbinder's
#   lib*/cmake/vsim/, lib*/pkgconfig/vsim.pc        the package files
# The programs, their manual pages, bash completion and example systemd unit are installed by
# examples/CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VSIM_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/vsim")

install(TARGETS vsim binder_host EXPORT vsimTargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES include/vsim/IVSIMService.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/vsim")
install(DIRECTORY host/include/ DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/vsim-host"
        FILES_MATCHING PATTERN "*.h")

install(EXPORT vsimTargets NAMESPACE vsim:: DESTINATION "${VSIM_CMAKE_DIR}")
configure_package_config_file(cmake/vsimConfig.cmake.in
                              "${CMAKE_CURRENT_BINARY_DIR}/vsimConfig.cmake"
                              INSTALL_DESTINATION "${VSIM_CMAKE_DIR}")
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/vsimConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion)
# The package makes the android::utils and android::log targets the same way this build does,
# including the gnu++11 view of String16.h, in the user's build tree: Debian's header stays the
# one source.
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/vsimConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/vsimConfigVersion.cmake"
        DESTINATION "${VSIM_CMAKE_DIR}")
install(FILES cmake/AndroidHost.cmake DESTINATION "${VSIM_CMAKE_DIR}" RENAME vsimAndroidHost.cmake)

# vsim.pc finds the prefix from its own place, so the tree can be moved after installing.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(VSIM_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(VSIM_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
    file(RELATIVE_PATH _vsim_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
    string(REGEX REPLACE "/$" "" _vsim_up "${_vsim_up}")
    set(VSIM_PC_PREFIX "\${pcfiledir}/${_vsim_up}")
    set(VSIM_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(VSIM_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
    set(VSIM_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/vsim.pc.in "${CMAKE_CURRENT_BINARY_DIR}/vsim.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/vsim.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
