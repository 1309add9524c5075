# Build facts of tovrel (src/base/build_facts.h).
#
# Fixed at configure time and passed as compile definitions:
#   the program's version (the project's VERSION, written only in the top-level CMakeLists.txt),
#   the API version (cache variable TOVREL_API_VERSION) and the target system and architecture
#   names, mapped from CMAKE_SYSTEM_NAME and CMAKE_SYSTEM_PROCESSOR to the lower-case names
#   "windows"/"linux"/"darwin" and "amd64"/"arm64"/"386".
# Fixed at build time, by cmake/build_facts_stamp.cmake run on every build:
#   the abbreviated source revision and the UTC build time (honouring SOURCE_DATE_EPOCH), written
#   into a generated source that is rewritten only when they change.

include_guard(GLOBAL)
find_package(Git QUIET)

# Sets `out_var` to the lower-case name of the target system.
function(tovrel_target_system_name out_var)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" system)
  if(system STREQUAL "")
    set(system "unknown")
  endif()
  set(${out_var} "${system}" PARENT_SCOPE)
endfunction()

# Sets `out_var` to the architecture name of the target processor.
function(tovrel_target_arch_name out_var)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
  if(processor MATCHES "^(x86_64|amd64|x64|em64t)$")
    set(arch "amd64")
  elseif(processor MATCHES "^(aarch64|arm64|armv8.*)$")
    set(arch "arm64")
  elseif(processor MATCHES "^(i[3-6]86|x86|386)$")
    set(arch "386")
  elseif(processor STREQUAL "")
    set(arch "unknown")
  else()
    set(arch "${processor}")
  endif()
  set(${out_var} "${arch}" PARENT_SCOPE)
endfunction()

# `text` made safe to stand inside a C++ string literal.
function(tovrel_c_string out_var text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Adds the build facts to `target`: compile definitions on `source` (the file defining
# cliVersion, apiVersion, targetSystem and targetArch) and the generated build stamp, refreshed
# on every build.
function(tovrel_add_build_facts target source)
  tovrel_target_system_name(system)
  tovrel_target_arch_name(arch)
  tovrel_c_string(cli_version "${PROJECT_VERSION}")
  tovrel_c_string(api_version "${TOVREL_API_VERSION}")
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS
               "TOVREL_CLI_VERSION=\"${cli_version}\""
               "TOVREL_API_VERSION=\"${api_version}\""
               "TOVREL_TARGET_SYSTEM=\"${system}\""
               "TOVREL_TARGET_ARCH=\"${arch}\"")
  # A toolchain file whose compiler does not know its own full version (see
  # mingw-w64-x86_64.cmake) names it here.
  if(TOVREL_COMPILER_VERSION)
    tovrel_c_string(compiler_version "${TOVREL_COMPILER_VERSION}")
    set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS
                 "TOVREL_COMPILER_VERSION=\"${compiler_version}\"")
  endif()

  set(stamp_source "${CMAKE_CURRENT_BINARY_DIR}/build_stamp.cpp")
  add_custom_target(${target}_build_stamp
    COMMAND "${CMAKE_COMMAND}"
            "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
            "-DOUTPUT=${stamp_source}"
            "-DGIT_EXECUTABLE=${GIT_EXECUTABLE}"
            -P "${PROJECT_SOURCE_DIR}/cmake/build_facts_stamp.cmake"
    BYPRODUCTS "${stamp_source}"
    COMMENT "Stamping the build information (revision, build time)"
    VERBATIM)
  target_sources(${target} PRIVATE "${stamp_source}")
  add_dependencies(${target} ${target}_build_stamp)
endfunction()
