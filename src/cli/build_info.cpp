// Build information: the fixed versions, the toolchain that compiled this file, the target
// names from CMake, and the texts of --info and of the user agent. gitCommit and buildTime are
// defined in the build stamp that cmake/build_info_stamp.cmake generates at build time.

#include "cli/build_info.h"

#include <cstddef>
#include <string_view>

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
#define TOVREL_RUNTIME_VERSION \
  TOVREL_TEXT(__GNUC__) "." TOVREL_TEXT(__GNUC_MINOR__) "." TOVREL_TEXT(__GNUC_PATCHLEVEL__)
#else
#define TOVREL_RUNTIME_NAME "unknown"
#define TOVREL_RUNTIME_VERSION "unknown"
#endif

namespace tovrel {

const char* const cliVersion = "0.5.0";
const char* const apiVersion = TOVREL_API_VERSION;
const char* const runtimeName = TOVREL_RUNTIME_NAME;
const char* const runtimeVersion = TOVREL_RUNTIME_VERSION;
const char* const targetSystem = TOVREL_TARGET_SYSTEM;
const char* const targetArch = TOVREL_TARGET_ARCH;

namespace {

constexpr std::size_t labelWidth = 13;

/// One line of --info: the label padded with blanks to 13 characters (at least one blank), the
/// value and a line break.
std::string infoLine(std::string_view label, std::string_view value) {
  std::string line(label);
  line.append(line.size() < labelWidth ? labelWidth - line.size() : 1, ' ');
  line += value;
  line += '\n';
  return line;
}

/// The toolchain name with a capital initial, as in "Gcc".
std::string capitalised(std::string_view name) {
  std::string text(name);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::string infoText() {
  std::string text;
  text += infoLine("Cli version:", cliVersion);
  text += infoLine("Api version:", apiVersion);
  text += infoLine(capitalised(runtimeName) + " version:", runtimeVersion);
  text += infoLine("Git commit:", gitCommit);
  text += infoLine("Built:", buildTime);
  text += infoLine("OS/Arch:", std::string(targetSystem) + "/" + targetArch);
  return text;
}

std::string userAgent() {
  return std::string("lumvo-cli/") + cliVersion + " " + runtimeName + "/" + runtimeVersion + " " +
         targetSystem + " " + targetArch;
}

}  // namespace tovrel
