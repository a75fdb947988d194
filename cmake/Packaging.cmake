# Install rules (the agent, its manual page, copyright, changelog and example host) and the
# Debian package built with CPack.
include(GNUInstallDirs)

install(TARGETS quillmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian keeps manual pages and changelogs compressed; -n leaves out the time stamp so builds are
# reproducible.
find_program(QUILLMAR_GZIP gzip REQUIRED)
foreach(source docs/quillmar.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.gz
    COMMAND ${QUILLMAR_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${PROJECT_BINARY_DIR}/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
endforeach()
add_custom_target(quillmar_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/quillmar.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/quillmar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# A native package's changelog is changelog.gz; the copyright file stays uncompressed.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/host.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The GNOME Shell extension through which the agent types what the layout has no key for; each
# user enables it (docs/wayland.md).
install(FILES ${PROJECT_SOURCE_DIR}/extension/quillmar-agent@quillmar/metadata.json
              ${PROJECT_SOURCE_DIR}/extension/quillmar-agent@quillmar/extension.js
        DESTINATION ${CMAKE_INSTALL_DATADIR}/gnome-shell/extensions/quillmar-agent@quillmar)
# KWin offers its fake input and its screenshots (ScreenShot2) only to a client that a desktop
# file authorises by the client's real path: the file is written at install time with the
# installed binary's path, for `cmake --install --prefix DIR` and the package's /usr alike (CPack
# installs through DESTDIR).
string(CONFIGURE [[
  set(quillmar_exec "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@/quillmar")
  file(WRITE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@/applications/quillmar.desktop"
       "[Desktop Entry]\nType=Application\nName=Quillmar\nComment=Drives the desktop for its host program\n"
       "NoDisplay=true\nExec=${quillmar_exec}\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"
       "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES
       "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@/applications/quillmar.desktop")
]] quillmar_desktop_file @ONLY)
install(CODE "${quillmar_desktop_file}")
# The Python client the example is written on, where Debian's python3 finds it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/clients/python/quillmar DESTINATION lib/python3/dist-packages
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed")

set(CPACK_GENERATOR DEB)
# Installed through DESTDIR into /usr, so that install-time code sees the package's own prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillmar developers <quillmar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "background agent through which another program drives the desktop")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A host starts quillmar as a child process, writes one JSON request per line on its\n\
standard input and reads one JSON answer per line: pointer and keyboard input, the\n\
displays, the frontmost application, launching applications, image hashes, and an\n\
animated cursor arrow and labelled frame that show the user what is done.")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time libraries are read from the binary by dpkg-shlibdeps; Qt's platform plugins for
# X11 and for running without a display come with libqt6gui6, which that finds as well. The
# libraries loaded at run time are named here: the image plugins for TIFF and the other formats
# that dhash leaves to Qt, and the X cursor library that Xlib and Qt open when it is there
# (without it they fall back to the core cursors). script/test checks that every shared object
# the running agent maps comes with these.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1")
# What the example host in the documentation folder runs: screenshots, and a terminal to type in.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, imagemagick, xterm")
set(CPACK_STRIP_FILES ON)
# Only the agent's own files: the tests and benchmarks have no install rules.
include(CPack)
