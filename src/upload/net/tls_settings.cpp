#include "upload/net/tls_settings.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/quote.h"
#include "platform/files.h"
#include "platform/paths.h"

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

// Far more than any one certificate; a larger file is left to the TLS library.
constexpr std::size_t largestDerCertificate = 1u << 20;

}  // namespace

trustedCertificates trustedCertificatesFrom(const platform::environmentLookup& lookup) {
  trustedCertificates trusted;
  trusted.file = lookup("SSL_CERT_FILE").value_or("");
  trusted.directories = directoriesOf(lookup("SSL_CERT_DIR").value_or(""));
  return trusted;
}

void readDerFile(trustedCertificates& trusted) {
  trusted.fileAsPem = trusted.file.empty() ? std::nullopt : pemOfDerFile(trusted.file);
}

long tlsOptionBits(std::string_view system, const trustedCertificates& trusted) {
  if (system != "windows") return 0L;
  const bool addsToTheStore = trusted.file.empty() && !trusted.directories.empty();
  return long(CURLSSLOPT_REVOKE_BEST_EFFORT) | (addsToTheStore ? long(CURLSSLOPT_NATIVE_CA) : 0L);
}

const char* tlsBackendFor(std::string_view system, const trustedCertificates& trusted) {
  if (system != "windows") return nullptr;
  return trusted.file.empty() && trusted.directories.empty() ? "schannel" : "openssl";
}

bool isDerCertificate(std::string_view head) {
  // A SEQUENCE tag, then a long-form length of one to four bytes; PEM and other text never has
  // such a byte after its first.
  return head.size() >= 2 && head[0] == '\x30' && static_cast<unsigned char>(head[1]) >= 0x81 &&
         static_cast<unsigned char>(head[1]) <= 0x84;
}

std::string pemOfDerCertificate(std::string_view der) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  for (std::size_t i = 0; i < der.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, der.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < count ? static_cast<unsigned char>(der[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      base64 += k <= count ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t at = 0; at < base64.size(); at += 64) pem += base64.substr(at, 64) + '\n';
  return pem + "-----END CERTIFICATE-----\n";
}

std::optional<std::string> pemOfDerFile(const std::string& path) {
  platform::readableFile file;
  if (!file.open(path)) return std::nullopt;
  std::string content;
  std::array<char, 16384> buffer;
  while (content.size() <= largestDerCertificate) {
    const platform::result<std::size_t> got = file.readNext(buffer.data(), buffer.size());
    if (!got) return std::nullopt;
    if (got.value == 0) break;
    content.append(buffer.data(), got.value);
    if (!isDerCertificate(content)) return std::nullopt;
  }
  if (content.size() > largestDerCertificate || !isDerCertificate(content)) return std::nullopt;
  return pemOfDerCertificate(content);
}

platform::status openableDirectories(trustedCertificates& trusted) {
  for (std::string& directory : trusted.directories) {
    const platform::result<std::string> openable = platform::byteStringPath(directory);
    if (!openable) {
      return {"the certificate directory " + quoteValue(directory) + " of SSL_CERT_DIR cannot be " +
              "read: " + openable.error};
    }
    directory = openable.value;
  }
  return {};
}

bool keepsDefaultDirectory(const trustedCertificates& trusted) {
  return trusted.file.empty() && trusted.directories.empty();
}

std::string directoryListOption(const trustedCertificates& trusted, std::string_view system) {
  const char separator = system == "windows" ? ';' : ':';
  std::string list;
  for (const std::string& directory : trusted.directories) {
    if (!list.empty()) list += separator;
    list += directory;
  }
  return list;
}

platform::status setCertificateChecks(curlOptionSetter& options, trustedCertificates trusted,
                                      std::string_view system) {
  if (platform::status openable = openableDirectories(trusted); !openable) return openable;
  const long tlsBits = tlsOptionBits(system, trusted);
  options.set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L)
      .set(CURLOPT_SSL_OPTIONS, tlsBits)
      .set(CURLOPT_PROXY_SSL_OPTIONS, tlsBits);
  // An https proxy is trusted by the same certificates as the server.
  if (const std::optional<std::string>& derAsPem = trusted.fileAsPem) {
    curl_blob blob{const_cast<char*>(derAsPem->data()), derAsPem->size(), CURL_BLOB_COPY};
    options.set(CURLOPT_CAINFO_BLOB, &blob).set(CURLOPT_PROXY_CAINFO_BLOB, &blob);
  } else if (!trusted.file.empty()) {
    options.set(CURLOPT_CAINFO, trusted.file.c_str())
        .set(CURLOPT_PROXY_CAINFO, trusted.file.c_str());
  }
  const std::string directories = directoryListOption(trusted, system);
  if (!directories.empty()) {
    // A TLS library without certificate directories answers "not built in" and keeps its own
    // trust store, which is what a directory meant for other tools wants. (The Windows build
    // takes OpenSSL, which has them, whenever directories are named: see tlsBackendFor.)
    options.set(CURLOPT_CAPATH, directories.c_str(), CURLE_NOT_BUILT_IN)
        .set(CURLOPT_PROXY_CAPATH, directories.c_str(), CURLE_NOT_BUILT_IN);
  } else if (!keepsDefaultDirectory(trusted)) {
    // libcurl would otherwise hand its built-in directory to the TLS library beside the file.
    const char* none = nullptr;
    options.set(CURLOPT_CAPATH, none, CURLE_NOT_BUILT_IN)
        .set(CURLOPT_PROXY_CAPATH, none, CURLE_NOT_BUILT_IN);
  }
  return {};
}

}  // namespace tovrel
