#pragma once
// Facts fixed when the program is built.

#include <string>

namespace tovrel {

extern const char* const cliVersion;  // the project version in CMakeLists.txt, "0.5.0"
extern const char* const apiVersion;  // the upload API version this build speaks
// gitCommit and buildTime are stamped at build time (cmake/build_facts_stamp.cmake).
extern const char* const gitCommit;       // seven hexadecimal digits; "unknown" outside git
extern const char* const buildTime;       // UTC, as 2026-12-20T19:47:16Z; SOURCE_DATE_EPOCH wins
extern const char* const runtimeName;     // toolchain name in lower case, e.g. "gcc"
extern const char* const runtimeVersion;  // e.g. "12.2.0"
extern const char* const targetSystem;    // "windows", "linux", "darwin"
extern const char* const targetArch;      // "amd64", "arm64", "386"

/// "lumvo-cli/0.5.0 gcc/12.2.0 linux amd64"
std::string userAgent();

}  // namespace tovrel
