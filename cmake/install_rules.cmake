# Where `cmake --install` puts tovrel, and the two packages CPack makes from that: a Debian
# package on Linux and, from the Windows cross-build, a ZIP with tovrel.exe beside its README,
# LICENSE and the licences of the libraries linked into it (THIRD-PARTY-NOTICES.txt, which
# scripts/build-windows-deps writes into the dependency prefix).

if(WIN32)
  # A ZIP is unpacked where the user wants it: everything sits in its one folder.
  install(TARGETS tovrel RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  set(tovrel_notices "${TOVREL_DEPS_PREFIX}/share/tovrel/THIRD-PARTY-NOTICES.txt")
  if(EXISTS "${tovrel_notices}")
    install(FILES "${tovrel_notices}" DESTINATION .)
  else()
    message(WARNING "${tovrel_notices} is missing: the package would lack the licences of the "
                    "libraries in tovrel.exe (scripts/build-windows-deps writes it)")
  endif()
else()
  include(GNUInstallDirs)
  install(TARGETS tovrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/tovrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES completions/tovrel.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME tovrel)
  install(FILES completions/_tovrel DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  install(FILES completions/tovrel.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME tovrel)
set(CPACK_PACKAGE_VENDOR "the tovrel authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client for the lumvo image-hosting service")
# Debian shows the description as it stands: lines shorter than 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "tovrel uploads image files to a lumvo service's upload API with a\n"
       "LinkToken and prints the stored addresses as JSON, as plain lines or\n"
       "for the Typora editor; it can put Markdown, reStructuredText or plain\n"
       "links on the clipboard.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tovrel-${PROJECT_VERSION}-windows-amd64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tovrel_VERSION_ARCH.deb
  # Who made the package, as "Name <address>"; scripts/package fills it in. The project has
  # no home page to name, so the package names none.
  set(TOVREL_MAINTAINER "" CACHE STRING "The Debian package's maintainer, as \"Name <address>\"")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TOVREL_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The library dependencies are read from the binary by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python-is-python3, xclip | wl-clipboard | xsel, libnotify-bin")
  # What Debian asks beyond the installed files: see debian_package_files.cmake.
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian_package_files.cmake)
  set(CPACK_TOVREL_SOURCE_DIR ${CMAKE_SOURCE_DIR})
  set(CPACK_TOVREL_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
  set(CPACK_TOVREL_STRIP ${CMAKE_STRIP})
endif()

include(CPack)
