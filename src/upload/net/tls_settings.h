#pragma once
// Which certificates a TLS connection trusts, which TLS library checks them, and how it checks
// their revocation.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/result.h"
#include "upload/http/curl_options.h"

namespace tovrel {

struct trustedCertificates {
  std::string file;                      // from SSL_CERT_FILE; "" for the system's default
  std::vector<std::string> directories;  // from SSL_CERT_DIR; none for the system's default
  std::optional<std::string> fileAsPem;  // the file's DER certificate as PEM (see readDerFile)
};

/// The certificates the environment names; the file is not read yet.
trustedCertificates trustedCertificatesFrom(const platform::environmentLookup& lookup);

/// Reads the certificate file once for the whole run, so that every connection is not left to
/// read it again: keeps it as PEM when it holds a DER certificate (see pemOfDerFile).
void readDerFile(trustedCertificates& trusted);

/// The TLS library libcurl is to use in a build for `system`, by the name curl_global_sslset
/// takes; nullptr for the one the build has. The Windows build has two: Schannel, which trusts
/// the Windows certificate store and checks revocation, for the store; and OpenSSL for
/// certificates the user names, since it opens a file by any path, checks an IP address against
/// the certificate's addresses and reads certificate directories, where Schannel does none.
const char* tlsBackendFor(std::string_view system, const trustedCertificates& trusted);

/// Whether `head`, the start of a certificate file, is a DER certificate (an ASN.1 sequence of
/// at least 128 bytes), the binary form Windows exports by default, rather than PEM text.
bool isDerCertificate(std::string_view head);

/// The PEM text of one DER certificate.
std::string pemOfDerCertificate(std::string_view der);

/// The certificate file as PEM text when it holds a DER certificate, which the TLS libraries
/// read only as PEM; nothing when it holds anything else (PEM, or a file that cannot be read,
/// which the TLS library then reports).
std::optional<std::string> pemOfDerFile(const std::string& path);

/// libcurl's TLS option bits for a build for `system` (a target system name, "windows",
/// "linux", ...) checking against `trusted`. Schannel on Windows asks the revocation server
/// about every certificate and fails when that server cannot be reached (offline, behind a
/// filtering proxy); there a revocation check that gets no answer is not a failure, while a
/// certificate reported revoked is still refused. Directories without a file add to the
/// system's trust, as OpenSSL's do elsewhere, so on Windows OpenSSL then also takes the Windows
/// certificate store. Other systems keep libcurl's defaults.
long tlsOptionBits(std::string_view system, const trustedCertificates& trusted);

/// Whether the HTTP client's own certificate directory (Debian's libcurl has /etc/ssl/certs)
/// stays trusted beside the certificates named: not once a file is named, whose certificates
/// are then the only ones trusted, as on every system; directories named take its place.
bool keepsDefaultDirectory(const trustedCertificates& trusted);

/// Puts each directory in the form OpenSSL can open (see platform::byteStringPath); fails,
/// naming it, when one cannot be.
platform::status openableDirectories(trustedCertificates& trusted);

/// The directories as one value for the HTTP client in a build for `system`, which hands it to
/// its TLS library as it is: OpenSSL reads a list of directories separated by ":", on Windows by
/// ";". "" when there are none.
std::string directoryListOption(const trustedCertificates& trusted, std::string_view system);

/// Sets on `options` how a server's certificate, and an https proxy's, is checked: peer and
/// host name verified, against `trusted` (a DER file read by readDerFile handed over as PEM,
/// directories in the form the TLS library opens) or the system's store, with the revocation
/// bits of `system`. Fails when a directory cannot be named to the TLS library; a failed option
/// is kept in `options`.
platform::status setCertificateChecks(curlOptionSetter& options, trustedCertificates trusted,
                                      std::string_view system);

}  // namespace tovrel
