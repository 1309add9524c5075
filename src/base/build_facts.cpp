// Build facts: the versions and the target names from CMake, the toolchain that compiled this
// file, and the user agent made of them. gitCommit and buildTime are defined in the build stamp
// that cmake/build_facts_stamp.cmake generates at build time.

#include "base/build_facts.h"

#ifndef TOVREL_CLI_VERSION
#error "TOVREL_CLI_VERSION must be defined by the build"
#endif
#ifndef TOVREL_API_VERSION
#error "TOVREL_API_VERSION must be defined by the build"
#endif
#ifndef TOVREL_TARGET_SYSTEM
#error "TOVREL_TARGET_SYSTEM must be defined by the build"
#endif
#ifndef TOVREL_TARGET_ARCH
#error "TOVREL_TARGET_ARCH must be defined by the build"
#endif

#define TOVREL_TEXT_OF(x) #x
#define TOVREL_TEXT(x) TOVREL_TEXT_OF(x)

// The toolchain: its name in lower case and its dotted version number. Clang first, because it
// also defines the GCC macros.
#if defined(__clang__)
#define TOVREL_RUNTIME_NAME "clang"
#define TOVREL_RUNTIME_VERSION \
  TOVREL_TEXT(__clang_major__) \
  "." TOVREL_TEXT(__clang_minor__) "." TOVREL_TEXT(__clang_patchlevel__)
#elif defined(__GNUC__)
#define TOVREL_RUNTIME_NAME "gcc"
#if defined(TOVREL_COMPILER_VERSION)
#define TOVREL_RUNTIME_VERSION TOVREL_COMPILER_VERSION
#else
#define TOVREL_RUNTIME_VERSION \
  TOVREL_TEXT(__GNUC__) "." TOVREL_TEXT(__GNUC_MINOR__) "." TOVREL_TEXT(__GNUC_PATCHLEVEL__)
#endif
#else
#define TOVREL_RUNTIME_NAME "unknown"
#define TOVREL_RUNTIME_VERSION "unknown"
#endif

namespace tovrel {

const char* const cliVersion = TOVREL_CLI_VERSION;
const char* const apiVersion = TOVREL_API_VERSION;
const char* const runtimeName = TOVREL_RUNTIME_NAME;
const char* const runtimeVersion = TOVREL_RUNTIME_VERSION;
const char* const targetSystem = TOVREL_TARGET_SYSTEM;
const char* const targetArch = TOVREL_TARGET_ARCH;

std::string userAgent() {
  return std::string("lumvo-cli/") + cliVersion + " " + runtimeName + "/" + runtimeVersion + " " +
         targetSystem + " " + targetArch;
}

}  // namespace tovrel
