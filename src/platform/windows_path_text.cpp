#include "platform/windows_path_text.h"

namespace tovrel {

namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool isDriveLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool startsWithDevicePrefix(std::u16string_view path) {
  return path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
         (path[2] == u'?' || path[2] == u'.') && isSeparator(path[3]);
}

/// The length of "server\share\" at the start of `rest`, or all of `rest` when it ends sooner.
std::size_t shareLength(std::u16string_view rest) {
  std::size_t at = 0;
  for (int element = 0; element < 2; ++element) {
    while (at < rest.size() && !isSeparator(rest[at])) ++at;
    if (at == rest.size()) return at;
    ++at;
  }
  return at;
}

/// The length of a drive root ("C:\" or "C:") at the start of `rest`, or 0.
std::size_t driveRootLength(std::u16string_view rest) {
  if (rest.size() < 2 || !isDriveLetter(rest[0]) || rest[1] != u':') return 0;
  return rest.size() > 2 && isSeparator(rest[2]) ? 3 : 2;
}

/// Whether `text` begins with `word` followed by a separator, in any letter case; `word` is in
/// lower case.
bool startsWithElement(std::u16string_view text, std::u16string_view word) {
  if (text.size() <= word.size() || !isSeparator(text[word.size()])) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char16_t c =
        text[i] >= u'A' && text[i] <= u'Z' ? char16_t(text[i] - u'A' + u'a') : text[i];
    if (c != word[i]) return false;
  }
  return true;
}

/// "\\HOST\pipe\NAME" from "HOST\pipe\NAME"; empty when `rest` is not of that form.
std::u16string pipeOnHost(std::u16string_view rest) {
  std::size_t host = 0;
  while (host < rest.size() && !isSeparator(rest[host])) ++host;
  if (host == 0 || host == rest.size()) return {};
  const std::u16string_view after = rest.substr(host + 1);
  if (!startsWithElement(after, u"pipe") || after.size() == 5) return {};
  return u"\\\\" + std::u16string(rest.substr(0, host)) + u"\\pipe\\" +
         std::u16string(after.substr(5));
}

}  // namespace

std::u16string namedPipeWaitName(std::u16string_view path) {
  if (path.size() < 2 || !isSeparator(path[0]) || !isSeparator(path[1])) return {};
  if (!startsWithDevicePrefix(path)) return pipeOnHost(path.substr(2));
  const std::u16string_view rest = path.substr(4);
  if (startsWithElement(rest, u"unc")) return pipeOnHost(rest.substr(4));
  if (startsWithElement(rest, u"pipe") && rest.size() > 5) {
    return u"\\\\.\\pipe\\" + std::u16string(rest.substr(5));
  }
  return {};
}

std::size_t windowsRootLength(std::u16string_view path) {
  if (startsWithDevicePrefix(path)) {
    const std::u16string_view rest = path.substr(4);
    if (rest.size() >= 4 && (rest.substr(0, 3) == u"UNC" || rest.substr(0, 3) == u"unc") &&
        isSeparator(rest[3])) {
      return 8 + shareLength(rest.substr(4));
    }
    if (const std::size_t drive = driveRootLength(rest); drive > 0) return 4 + drive;
    // A volume or device name ("\\?\Volume{...}\"): up to its separator.
    std::size_t at = 0;
    while (at < rest.size() && !isSeparator(rest[at])) ++at;
    return 4 + (at < rest.size() ? at + 1 : at);
  }
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    return 2 + shareLength(path.substr(2));
  }
  if (const std::size_t drive = driveRootLength(path); drive > 0) return drive;
  return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

std::u16string withoutTrailingSeparators(std::u16string path) {
  const std::size_t root = windowsRootLength(path);
  while (path.size() > root && isSeparator(path.back())) path.pop_back();
  return path;
}

std::u16string extendedLengthPath(std::u16string_view absolute) {
  if (absolute.size() < plainPathLimit || startsWithDevicePrefix(absolute)) {
    return std::u16string(absolute);
  }
  std::u16string extended;
  if (absolute.size() >= 2 && isSeparator(absolute[0]) && isSeparator(absolute[1])) {
    extended = u"\\\\?\\UNC\\";
    extended += absolute.substr(2);
  } else if (driveRootLength(absolute) == 3) {
    extended = u"\\\\?\\";
    extended += absolute;
  } else {
    return std::u16string(absolute);  // relative, or relative to a drive's current directory
  }
  // The system takes an extended-length path as it is: "/" would be part of a name.
  for (char16_t& c : extended) {
    if (c == u'/') c = u'\\';
  }
  return extended;
}

}  // namespace tovrel
