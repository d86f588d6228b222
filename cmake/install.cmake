# Where an installed kestro puts its files, and the Debian package made from them.
# Included at the end of the top CMakeLists.txt, after the kestro target exists.

include(GNUInstallDirs)

install(TARGETS kestro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/kestro.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The example board, ready to copy and run: its settings, a few days of activity log and
# the empty directory that its settings name for the reports.
set(kestro_example_dir ${CMAKE_INSTALL_DOCDIR}/example)
install(FILES ${PROJECT_SOURCE_DIR}/example/KESTRO.CFG DESTINATION ${kestro_example_dir})
install(FILES ${PROJECT_SOURCE_DIR}/example/data/ACTIVITY.LOG
        DESTINATION ${kestro_example_dir}/data)
install(DIRECTORY DESTINATION ${kestro_example_dir}/reports)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KESTRO developers")
set(CPACK_PACKAGE_CONTACT "KESTRO developers <kestro@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "activity log statistics for a dial-up bulletin board")
# The long description of the package, one line of the control file per item.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "kestro reads the activity log of a bulletin board, counts the events of the"
  "callers' visits (calls by connect speed, console log-ons, messages, file"
  "transfers, failed passwords, door programs, chat requests) and writes daily"
  "and system-to-date statistics reports, as plain text and as ANSI colour text"
  "for callers' terminals. It keeps its running totals in a small data file"
  "beside the log and takes its settings from KESTRO.CFG in the board directory.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KESTRO developers <kestro@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ runtime libraries the program links against, found by dpkg-shlibdeps
# (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

include(CPack)
