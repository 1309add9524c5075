// Placeholder POSIX implementation: enough to build; replaced by the real one.
#include "platform/platform.h"
#include <cstdlib>
#include <unistd.h>
namespace tovrel::platform {
void prepareProcess() {}
std::vector<std::string> processArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }
void terminateProcess(int status) { _exit(status); }
void writeStdout(std::string_view text) { (void)!write(1, text.data(), text.size()); }
void writeStderr(std::string_view text) { (void)!write(2, text.data(), text.size()); }
std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}
localDateTime localTimeNow() { return {}; }
pathStatus statusOf(const std::string&) { return {}; }
std::string absolutePath(const std::string& path) { return path; }
std::string baseName(const std::string& path) { return path; }
std::string joinPath(const std::string& d, const std::string& n) { return d + "/" + n; }
readableFile::readableFile(readableFile&&) noexcept {}
readableFile& readableFile::operator=(readableFile&&) noexcept { return *this; }
readableFile::~readableFile() {}
bool readableFile::open(const std::string&, std::string&) { return false; }
bool readableFile::isOpen() const { return false; }
std::int64_t readableFile::readAt(std::uint64_t, char*, std::size_t) const { return -1; }
std::string temporaryDirectory() { return "/tmp"; }
createOutcome createExclusiveFile(const std::string&, std::string_view, std::string&) { return createOutcome::failed; }
bool removeFile(const std::string&, std::string&) { return false; }
processOutcome runProcess(const processRequest&) { return {}; }
bool isOnSearchPath(const std::string&) { return false; }
}  // namespace tovrel::platform
