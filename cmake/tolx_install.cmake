# What "cmake --install" (and "make install") puts where, and the Debian
# package that "make package" builds from the same rules:
#   PREFIX/bin/tolx, PREFIX/bin/tolxcolor
#   PREFIX/share/tolx/TOLX.HLP, PREFIX/share/tolx/COLORS.CTL
#   PREFIX/share/man/man1/tolx.1, PREFIX/share/man/man1/tolxcolor.1
# tolx looks for its help file and control files in ../share/tolx from the
# directory of its binary, so an installed tree works under any prefix.
include(GNUInstallDirs)

install(TARGETS tolx tolxcolor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/help/TOLX.HLP ${PROJECT_SOURCE_DIR}/control/COLORS.CTL
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tolx)
install(FILES ${PROJECT_SOURCE_DIR}/man/tolx.1 ${PROJECT_SOURCE_DIR}/man/tolxcolor.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tolx")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "TOLX")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converter between TOLVANE data files and dBase, DIF, BASIC, CSV and SQLite files")
set(CPACK_PACKAGE_DESCRIPTION
    "tolx moves data between TOLVANE data files (with their key, memo and log files)\n\
and dBase tables, DIF files, BASIC sequential files, CSV files and SQLite tables,\n\
in batch mode or on a full-screen form; it upgrades version 1 data files, writes\n\
the FILE definition of a converted file and shows what a file holds (tolx --info).\n\
tolxcolor shows and makes the COLORS.CTL files of the form.")
set(CPACK_PACKAGE_CONTACT "TOLX developers <tolx@localhost>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TOLX developers <tolx@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The shared libraries the binaries link (libc, libstdc++, ncurses) become
# the package's dependencies, with the versions dpkg-shlibdeps finds.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
