# Install rules (the agent and its manual page) and the Debian package built with CPack.
include(GNUInstallDirs)

install(TARGETS quillmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian keeps manual pages compressed; -n leaves out the time stamp so builds are reproducible.
find_program(QUILLMAR_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/quillmar.1.gz
  COMMAND ${QUILLMAR_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/docs/quillmar.1 > ${PROJECT_BINARY_DIR}/quillmar.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/quillmar.1 VERBATIM)
add_custom_target(quillmar_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/quillmar.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/quillmar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/host.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The Python client the example is written on, where Debian's python3 finds it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/clients/python/quillmar DESTINATION lib/python3/dist-packages
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillmar developers <quillmar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "background agent through which another program drives the X11 desktop")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A host starts quillmar as a child process, writes one JSON request per line on its\n\
standard input and reads one JSON answer per line: pointer and keyboard input, the\n\
displays, the frontmost application, launching applications, image hashes, and an\n\
animated cursor arrow and labelled frame that show the user what is done.")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time libraries are read from the binary by dpkg-shlibdeps; Qt's platform plugins for
# X11 and for running without a display come with libqt6gui6, which that finds as well.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Only the agent's own files: the tests and benchmarks have no install rules.
include(CPack)
