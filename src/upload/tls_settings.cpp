#include "upload/tls_settings.h"

#include <curl/curl.h>

namespace tovrel {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// Whether the colon at `index` belongs to a drive letter ("C:\certs"), not a list separator.
bool isDriveColon(const std::string& text, std::size_t index) {
  bool entryStart =
      index == 1 || (index >= 2 && (text[index - 2] == ':' || text[index - 2] == ';'));
  return entryStart && isAsciiLetter(text[index - 1]) && index + 1 < text.size() &&
         (text[index + 1] == '\\' || text[index + 1] == '/');
}

/// The directories of a list separated by ':' (or ';', as Windows writes lists); empty entries
/// name nothing and are left out.
std::vector<std::string> directoriesOf(const std::string& list) {
  std::vector<std::string> directories;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    const bool ends =
        i == list.size() || list[i] == ';' || (list[i] == ':' && !isDriveColon(list, i));
    if (!ends) continue;
    if (i > start) directories.push_back(list.substr(start, i - start));
    start = i + 1;
  }
  return directories;
}

}  // namespace

trustedCertificates trustedCertificatesFrom(const environmentLookup& lookup) {
  trustedCertificates trusted;
  trusted.file = lookup("SSL_CERT_FILE").value_or("");
  trusted.directories = directoriesOf(lookup("SSL_CERT_DIR").value_or(""));
  return trusted;
}

long tlsOptionBits(std::string_view system) {
  return system == "windows" ? long(CURLSSLOPT_REVOKE_BEST_EFFORT) : 0L;
}

std::string directoryListOption(const trustedCertificates& trusted) {
  std::string list;
  for (const std::string& directory : trusted.directories) {
    if (!list.empty()) list += ':';
    list += directory;
  }
  return list;
}

}  // namespace tovrel
