# Where an installed kestro puts its files, and the Debian package made from them.
# Included at the end of the top CMakeLists.txt, after the kestro target exists.

include(GNUInstallDirs)

install(TARGETS kestro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page and the changelog are installed compressed, as Debian keeps them;
# gzip -n leaves out the name and time stamp, so that the same sources give the same bytes.
find_program(KESTRO_GZIP gzip REQUIRED)
set(kestro_gzipped)
foreach(source doc/kestro.1 doc/changelog)
  get_filename_component(name ${source} NAME)
  set(gzipped ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(
    OUTPUT ${gzipped}
    COMMAND ${KESTRO_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${gzipped}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  list(APPEND kestro_gzipped ${gzipped})
endforeach()
add_custom_target(kestro_compressed_docs ALL DEPENDS ${kestro_gzipped})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/doc/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The examples, where Debian keeps them: the example board, ready to copy and run (its
# settings, a few days of activity log and the empty directory that its settings name for
# the reports; KESTRO.CFG and the log keep their CR LF line ends), and the nightly script
# for cron.
set(kestro_examples ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/example/KESTRO.CFG DESTINATION ${kestro_examples}/board)
install(FILES ${PROJECT_SOURCE_DIR}/example/data/ACTIVITY.LOG
        DESTINATION ${kestro_examples}/board/data)
install(DIRECTORY DESTINATION ${kestro_examples}/board/reports)
# The scripts of the nightly job, programs that cron and the systemd units run:
# kestro-nightly counts a board's night, kestro-failure tells of a failed one.
foreach(script kestro-nightly kestro-failure)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/${script}.sh
          DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kestro RENAME ${script})
endforeach()

# The systemd template units, where systemd finds them: lib/systemd/system under the
# prefix (/usr/lib/systemd/system for the package, /usr/local/lib/systemd/system for a
# build installed by hand), so that "systemctl enable kestro@....timer" needs no copy.
# They run the kestro and the scripts installed with them: the prefix is the one
# of the installation, which "cmake --install --prefix" may choose after the build.
foreach(unit kestro@.service kestro@.timer kestro-failure@.service)
  install(CODE "
    set(unit_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
    file(READ \"${PROJECT_SOURCE_DIR}/examples/${unit}\" text)
    string(REPLACE \"/usr/bin/kestro\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestro\"
                   text \"\${text}\")
    string(REPLACE \"/usr/libexec/kestro/\"
                   \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/kestro/\" text \"\${text}\")
    message(STATUS \"Installing: \${unit_dir}/${unit}\")
    file(MAKE_DIRECTORY \"\${unit_dir}\")
    file(WRITE \"\${unit_dir}/${unit}\" \"\${text}\")
  ")
endforeach()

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
