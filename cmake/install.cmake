# `make install` and `make deb`: where every installed file goes (GNUInstallDirs), and the
# Debian package CPack makes of the same rules.
#
# The programs find what was installed with them from their own path at run time
# (platform/host/installed_paths.h), never from a folder written in at build time:
#   bin/                          vistrel, vistrel-host, vistrel-install (the distribution's
#                                 `install`, which would shadow the system's own command)
#   libexec/vistrel/              PKUNZIP.EXE and the archive vistrel.zip it unpacks
#   share/vistrel/fonts/          the console fonts of the video BIOS
#   share/vistrel/vistrel.cfg     a sample configuration
#   share/man/, share/bash-completion/completions/, lib/systemd/system/
include(GNUInstallDirs)
# Installing and packaging take the build as it is (`make install` and `make deb` build first):
# the package's test makes packages while other tests run, and must not start a build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The installer under its installed name: the same program as `install`, which stays the name
# in the build tree and the distribution folder.
add_executable(vistrel-install ${CMAKE_SOURCE_DIR}/install/main.cpp)
target_link_libraries(vistrel-install PRIVATE install_modules vpc) # main.cpp starts the machine

install(TARGETS vistrel vistrel-host vistrel-install RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS pkunzip RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vistrel)
install(FILES ${VISTREL_DIST_DIR}/vistrel.zip DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vistrel)

# The fonts the machine reads, copied from the build machine's console fonts (the packages
# console-data and console-setup-linux), so that the installed programs need neither.
set(VISTREL_FONT_SOURCE /usr/share/consolefonts CACHE PATH "Where the console fonts to install are")
install(FILES ${VISTREL_FONT_SOURCE}/default8x16.psf.gz ${VISTREL_FONT_SOURCE}/Uni2-VGA8.psf.gz
              ${VISTREL_FONT_SOURCE}/Uni2-VGA14.psf.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vistrel/fonts)
install(FILES ${CMAKE_SOURCE_DIR}/install/package/vistrel.cfg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vistrel)

foreach(page ${VISTREL_MAN_PAGES})
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${VISTREL_MAN_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# bash-completion loads a command's completion from a file of the command's name.
foreach(command vistrel vistrel-host vistrel-install)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/bash-completion/vistrel
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${command})
endforeach()

# The documents, with the Debian package's copyright and changelog.
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog
               @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${GZIP} -9 -n -f -k ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
              ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The systemd units name the installed vistrel-host, so they are written when installing, for
# the prefix installed to (a package's /usr, or `make install`'s PREFIX). Under /usr they go
# to /lib/systemd/system, where Debian keeps them; elsewhere under the prefix's lib/, where
# systemd looks for units of /usr/local.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(BINDIR \"\${prefix}/${CMAKE_INSTALL_BINDIR}\")
  set(unit_dir \"\${prefix}/lib/systemd/system\")
  if(prefix STREQUAL \"/usr\")
    set(unit_dir /lib/systemd/system)
  endif()
  # Made in memory and written straight to where it goes: installs may run side by side
  # (packages made at once), and a file in the build tree would be shared between them.
  foreach(unit vistrel-host.service vistrel-host.socket)
    file(READ \"${CMAKE_SOURCE_DIR}/packaging/systemd/\${unit}.in\" text)
    string(CONFIGURE \"\${text}\" text @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${unit_dir}/\${unit}\")
    file(WRITE \"\$ENV{DESTDIR}\${unit_dir}/\${unit}\" \"\${text}\")
  endforeach()
")

# `make deb`: the Debian package of the rules above, its dependencies computed from the
# programs' shared libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vistrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "vistrel developers <vistrel@packages.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "picture terminal on a small virtual PC, with its picture host")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vistrel is a picture terminal written as the DOS program it once was,
running on a small virtual PC of its own: a serial line to a picture host, a
text terminal until the host's handshake, then 256-colour pictures in VGA
mode 13h.

The package holds the terminal, its installer (vistrel-install), and
vistrel-host, a picture host serving image files to one terminal or hundreds
at once, with systemd units to run it as a service.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/deb)
include(CPack)
