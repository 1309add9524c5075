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

/// The first directory of a list separated by ':' (or ';', as Windows writes lists).
std::string firstDirectory(const std::string& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == ';' || (list[i] == ':' && !isDriveColon(list, i))) return list.substr(0, i);
  }
  return list;
}

}  // namespace

trustedCertificates trustedCertificatesFrom(const environmentLookup& lookup) {
  trustedCertificates trusted;
  trusted.file = lookup("SSL_CERT_FILE").value_or("");
  trusted.directory = firstDirectory(lookup("SSL_CERT_DIR").value_or(""));
  return trusted;
}

long tlsOptionBits(std::string_view system) {
  return system == "windows" ? long(CURLSSLOPT_REVOKE_BEST_EFFORT) : 0L;
}

}  // namespace tovrel
