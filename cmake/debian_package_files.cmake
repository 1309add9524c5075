# Run by CPack after it has installed the files of the Debian package into its staging folder
# and before it packs them: turns what `cmake --install` lays out into what Debian's policy asks
# of a package. The manual page is compressed, the licence becomes the machine-readable copyright
# file instead of a second copy, a changelog is written for the version, and the binary loses
# the sections that only say which compiler built it.

set(stage ${CPACK_TEMPORARY_DIRECTORY})
set(doc ${stage}/usr/share/doc/${CPACK_PACKAGE_NAME})
set(man ${stage}/usr/share/man/man1)

# gzip without a name or time stamp, so that the same sources give the same package.
function(compress path)
  execute_process(COMMAND gzip -9nf ${path} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${path} failed")
  endif()
endfunction()

compress(${man}/tovrel.1)

# The copyright file in the format of copyright-format/1.0, from the licence text: its
# "Copyright (c)" line gives the notice, the text after it the licence.
file(READ ${CPACK_TOVREL_LICENSE} licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.+[^\n])\n*$")
  message(FATAL_ERROR "${CPACK_TOVREL_LICENSE} has no \"Copyright (c)\" line before its text")
endif()
set(holder ${CMAKE_MATCH_1})
set(terms ${CMAKE_MATCH_2})
# Each line of the text is indented by one space; an empty line becomes " .".
string(REPLACE "\n" "\n " terms " ${terms}")
string(REGEX REPLACE "\n [ ]*\n" "\n .\n" terms "${terms}")
string(REGEX REPLACE "\n [ ]*\n" "\n .\n" terms "${terms}")
# The header-only libraries compiled into the program, each with the notice and licence of its
# upstream files as the copyright file of the Debian package its headers come from gives them.
set(compiled_in "")
foreach(entry "xxhash|xxHash|libxxhash-dev" "nlohmann|JSON for Modern C++|nlohmann-json3-dev")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 folder)
  list(GET entry 1 title)
  list(GET entry 2 package)
  file(READ /usr/share/doc/${package}/copyright upstream)
  if(NOT upstream MATCHES "\nFiles: \\*\nCopyright: ([^\n]+(\n [^\n]+)*)\nLicense: ([^\n]+)\n")
    message(FATAL_ERROR "/usr/share/doc/${package}/copyright has no paragraph for its Files: *")
  endif()
  set(notice "${CMAKE_MATCH_1}")
  set(licence_name "${CMAKE_MATCH_3}")
  if(NOT upstream MATCHES "\nLicense: ${licence_name}\n(( [^\n]*\n?)+)")
    message(FATAL_ERROR "/usr/share/doc/${package}/copyright has no text of ${licence_name}")
  endif()
  string(STRIP "${CMAKE_MATCH_1}" licence_text)
  string(APPEND compiled_in
         "\n"
         "Files: compiled-in/${folder}/*\n"
         "Copyright: ${notice}\n"
         "License: ${licence_name}\n"
         " ${licence_text}\n"
         "Comment: ${title}, from the headers of the Debian package ${package}, compiled into\n"
         " /usr/bin/${CPACK_PACKAGE_NAME}.\n")
endforeach()
file(REMOVE ${doc}/LICENSE ${doc}/copyright)
file(WRITE ${doc}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${holder}\n"
     "License: Expat\n"
     "${terms}\n"
     "${compiled_in}")

# A native package's changelog, one entry for the version. Its date is that of the commit
# packaged, so that it does not change from one build to the next; outside a git checkout it is
# the time of the build (or SOURCE_DATE_EPOCH).
execute_process(COMMAND git -C ${CPACK_TOVREL_SOURCE_DIR} log -1 --format=%cD
                OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                RESULT_VARIABLE no_git)
if(no_git OR date STREQUAL "")
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
file(WRITE ${doc}/changelog
     "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n"
     "\n"
     "  * Release ${CPACK_PACKAGE_VERSION}.\n"
     "\n"
     " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
compress(${doc}/changelog)

execute_process(COMMAND ${CPACK_TOVREL_STRIP} --remove-section=.comment --remove-section=.note
                        ${stage}/usr/bin/tovrel RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "stripping ${stage}/usr/bin/tovrel failed")
endif()

# The help text is kept word for word as users' scripts know it, "allows to" and all.
file(WRITE ${stage}/usr/share/lintian/overrides/${CPACK_PACKAGE_NAME}
     "${CPACK_PACKAGE_NAME}: spelling-error-in-binary \"allows to\" \"allows one to\" "
     "[usr/bin/tovrel]\n")
