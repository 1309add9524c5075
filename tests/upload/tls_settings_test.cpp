// trustedCertificatesFrom: the certificate file and directories named by the environment;
// tlsOptionBits.

#include "upload/tls_settings.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace tovrel {
namespace {

using testing::caseName;

struct trustCase {
  std::string name;
  std::map<std::string, std::string> environment;
  std::string file;
  std::vector<std::string> directories;
  std::string directoryOption;  // the directories as the HTTP client is given them
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const trustCase& c, std::ostream* out) { *out << c.name; }

class uploadTlsTrustedCertificates : public ::testing::TestWithParam<trustCase> {};

TEST_P(uploadTlsTrustedCertificates, reads) {
  const trustCase& c = GetParam();
  trustedCertificates trusted =
      trustedCertificatesFrom([&c](const std::string& name) -> std::optional<std::string> {
        auto found = c.environment.find(name);
        if (found == c.environment.end()) return std::nullopt;
        return found->second;
      });
  EXPECT_EQ(trusted.file, c.file);
  EXPECT_EQ(trusted.directories, c.directories);
  EXPECT_EQ(directoryListOption(trusted), c.directoryOption);
}

INSTANTIATE_TEST_SUITE_P(
    environment, uploadTlsTrustedCertificates,
    ::testing::Values(
        trustCase{"unset", {}, "", {}, ""},
        trustCase{"file", {{"SSL_CERT_FILE", "/tmp/ca.pem"}}, "/tmp/ca.pem", {}, ""},
        trustCase{"directory", {{"SSL_CERT_DIR", "/etc/certs"}}, "", {"/etc/certs"}, "/etc/certs"},
        trustCase{"both",
                  {{"SSL_CERT_FILE", "/tmp/ca.pem"}, {"SSL_CERT_DIR", "/etc/certs"}},
                  "/tmp/ca.pem",
                  {"/etc/certs"},
                  "/etc/certs"},
        trustCase{"lowerCaseIgnored", {{"ssl_cert_file", "/tmp/ca.pem"}}, "", {}, ""},
        trustCase{"directoryListKeepsEvery",
                  {{"SSL_CERT_DIR", "/a/certs:/b/certs:/c"}},
                  "",
                  {"/a/certs", "/b/certs", "/c"},
                  "/a/certs:/b/certs:/c"},
        trustCase{"emptyEntriesLeftOut", {{"SSL_CERT_DIR", ":/a::/b:"}}, "", {"/a", "/b"}, "/a:/b"},
        trustCase{"onlySeparators", {{"SSL_CERT_DIR", "::;"}}, "", {}, ""},
        trustCase{"windowsDrive", {{"SSL_CERT_DIR", "C:\\certs"}}, "", {"C:\\certs"}, "C:\\certs"},
        trustCase{"windowsList",
                  {{"SSL_CERT_DIR", "C:\\a;D:\\b"}},
                  "",
                  {"C:\\a", "D:\\b"},
                  "C:\\a:D:\\b"},
        trustCase{"windowsDriveInColonList",
                  {{"SSL_CERT_DIR", "C:/a:D:/b"}},
                  "",
                  {"C:/a", "D:/b"},
                  "C:/a:D:/b"},
        trustCase{"fileWithColonKept", {{"SSL_CERT_FILE", "C:\\ca.pem"}}, "C:\\ca.pem", {}, ""}),
    caseName);

TEST(uploadTlsOptionBits, windowsToleratesAnUnreachableRevocationServerOnly) {
  // Best effort, never "no revocation check": a certificate reported revoked is still refused.
  EXPECT_EQ(tlsOptionBits("windows"), long(CURLSSLOPT_REVOKE_BEST_EFFORT));
  EXPECT_EQ(tlsOptionBits("windows") & long(CURLSSLOPT_NO_REVOKE), 0L);
  for (const char* system : {"linux", "darwin", ""}) {
    EXPECT_EQ(tlsOptionBits(system), 0L) << system;
  }
}

}  // namespace
}  // namespace tovrel
