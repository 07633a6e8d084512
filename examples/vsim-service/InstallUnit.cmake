# Run by cmake --install: installs the example systemd unit with the paths of the prefix it is
# installed to. VSIM_UNIT_TEMPLATE, VSIM_UNIT_BINDIR, VSIM_UNIT_DOCDIR (as GNUInstallDirs gives
# them) and VSIM_UNIT_WORK (a directory to make it in) are set before.
foreach(kind BINDIR DOCDIR)
    set(dir "${VSIM_UNIT_${kind}}")
    if(NOT IS_ABSOLUTE "${dir}")
        set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    set(full_${kind} "${dir}")
endforeach()
set(CMAKE_INSTALL_FULL_BINDIR "${full_BINDIR}")
set(VSIM_UNIT_EXAMPLE_PATH "${full_DOCDIR}/examples/vsim-service.service")
# A name of its own: installs into other prefixes may run at the same time.
string(RANDOM LENGTH 12 tag)
set(made "${VSIM_UNIT_WORK}/vsim-service.service.${tag}")
configure_file("${VSIM_UNIT_TEMPLATE}" "${made}" @ONLY)
file(INSTALL "${made}" DESTINATION "${full_DOCDIR}/examples" RENAME vsim-service.service)
file(REMOVE "${made}")
