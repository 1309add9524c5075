# Cross-building for 64-bit Windows with Debian's MinGW-w64 toolchain.
#
# The posix flavour of the compilers is used because the program needs std::thread and
# std::mutex. Libraries are looked for only in the prefix of the cross-built dependencies
# (TOVREL_DEPS_PREFIX, by default where scripts/build-windows-deps puts them) and in the
# toolchain's own sysroot, never on the build machine, and they are linked statically so that
# tovrel.exe runs without any DLL beside it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(tovrel_mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tovrel_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tovrel_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${tovrel_mingw_triplet}-windres)

if(NOT TOVREL_DEPS_PREFIX)
  if(DEFINED ENV{TOVREL_DEPS_PREFIX})
    set(TOVREL_DEPS_PREFIX "$ENV{TOVREL_DEPS_PREFIX}")
  elseif(DEFINED ENV{TOVREL_DEPS_CACHE})
    set(TOVREL_DEPS_PREFIX "$ENV{TOVREL_DEPS_CACHE}/${tovrel_mingw_triplet}")
  else()
    # The default of scripts/deps-cache.sh: /var/cache for root, the user's cache folder else.
    execute_process(COMMAND id -u OUTPUT_VARIABLE tovrel_user OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(tovrel_user STREQUAL "0")
      set(tovrel_deps_cache "/var/cache/tovrel-windows-deps")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
      set(tovrel_deps_cache "$ENV{XDG_CACHE_HOME}/tovrel-windows-deps")
    else()
      set(tovrel_deps_cache "$ENV{HOME}/.cache/tovrel-windows-deps")
    endif()
    set(TOVREL_DEPS_PREFIX "${tovrel_deps_cache}/${tovrel_mingw_triplet}")
  endif()
endif()
# Debian's MinGW-w64 compilers call themselves "12-posix" and define __GNUC_MINOR__ and
# __GNUC_PATCHLEVEL__ as 0; their package's version starts with the full one ("12.2.0-14+...").
execute_process(COMMAND dpkg-query -W [=[-f=${Version}]=] gcc-mingw-w64-x86-64-posix
                OUTPUT_VARIABLE tovrel_mingw_gcc_version ERROR_QUIET)
if(tovrel_mingw_gcc_version MATCHES "^([0-9]+\\.[0-9]+\\.[0-9]+)")
  set(TOVREL_COMPILER_VERSION "${CMAKE_MATCH_1}")
endif()

# try_compile projects read the toolchain file again; hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVREL_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${TOVREL_DEPS_PREFIX}" "/usr/${tovrel_mingw_triplet}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the cross-built .pc files and none of the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${TOVREL_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The toolchain ships zlib both as a DLL import library and as a static archive; take the archive.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
