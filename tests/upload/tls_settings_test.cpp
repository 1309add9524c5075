// trustedCertificatesFrom: the certificate file and directories named by the environment, and
// the directory list as each system's OpenSSL reads it; the TLS library chosen; DER files;
// tlsOptionBits.

#include "upload/net/tls_settings.h"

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
  // In the order the variable lists them, with empty entries dropped.
  std::vector<std::string> directories;
  std::string directoryOption;         // the directories as the HTTP client is given them
  std::string windowsDirectoryOption;  // the same on Windows
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const trustCase& c, std::ostream* out) { *out << c.name; }

class uploadTlsTrustedCertificates : public ::testing::TestWithParam<trustCase> {};

// One parse feeds both systems: the directories are split the same way everywhere, and only the
// joined option differs, with a colon on Linux and a semicolon on Windows.
TEST_P(uploadTlsTrustedCertificates, reads) {
  const trustCase& c = GetParam();
  // The case's own map serves as the environment, so variables set on the machine running the
  // tests do not decide the outcome.
  trustedCertificates trusted = trustedCertificatesFrom(testing::lookupIn(c.environment));
  EXPECT_EQ(trusted.file, c.file);
  EXPECT_EQ(trusted.directories, c.directories);
  EXPECT_EQ(directoryListOption(trusted, "linux"), c.directoryOption);
  EXPECT_EQ(directoryListOption(trusted, "windows"), c.windowsDirectoryOption);
}

// Colons and semicolons both separate directories, except for a colon that follows a drive letter:
// "C:/a:D:/b" gives C:/a and D:/b, not four pieces. A value of separators alone gives no directory
// at all, and the file's value is never split. Variable names are matched in upper case only.
INSTANTIATE_TEST_SUITE_P(
    environment, uploadTlsTrustedCertificates,
    ::testing::Values(
        trustCase{"unset", {}, "", {}, "", ""},
        trustCase{"file", {{"SSL_CERT_FILE", "/tmp/ca.pem"}}, "/tmp/ca.pem", {}, "", ""},
        trustCase{"directory",
                  {{"SSL_CERT_DIR", "/etc/certs"}},
                  "",
                  {"/etc/certs"},
                  "/etc/certs",
                  "/etc/certs"},
        trustCase{"both",
                  {{"SSL_CERT_FILE", "/tmp/ca.pem"}, {"SSL_CERT_DIR", "/etc/certs"}},
                  "/tmp/ca.pem",
                  {"/etc/certs"},
                  "/etc/certs",
                  "/etc/certs"},
        trustCase{"lowerCaseIgnored", {{"ssl_cert_file", "/tmp/ca.pem"}}, "", {}, "", ""},
        trustCase{"directoryListKeepsEvery",
                  {{"SSL_CERT_DIR", "/a/certs:/b/certs:/c"}},
                  "",
                  {"/a/certs", "/b/certs", "/c"},
                  "/a/certs:/b/certs:/c",
                  "/a/certs;/b/certs;/c"},
        trustCase{"emptyEntriesLeftOut",
                  {{"SSL_CERT_DIR", ":/a::/b:"}},
                  "",
                  {"/a", "/b"},
                  "/a:/b",
                  "/a;/b"},
        trustCase{"onlySeparators", {{"SSL_CERT_DIR", "::;"}}, "", {}, "", ""},
        trustCase{"windowsDrive",
                  {{"SSL_CERT_DIR", "C:\\certs"}},
                  "",
                  {"C:\\certs"},
                  "C:\\certs",
                  "C:\\certs"},
        trustCase{"windowsList",
                  {{"SSL_CERT_DIR", "C:\\a;D:\\b"}},
                  "",
                  {"C:\\a", "D:\\b"},
                  "C:\\a:D:\\b",
                  "C:\\a;D:\\b"},
        trustCase{"windowsDriveInColonList",
                  {{"SSL_CERT_DIR", "C:/a:D:/b"}},
                  "",
                  {"C:/a", "D:/b"},
                  "C:/a:D:/b",
                  "C:/a;D:/b"},
        trustCase{
            "fileWithColonKept", {{"SSL_CERT_FILE", "C:\\ca.pem"}}, "C:\\ca.pem", {}, "", ""}),
    caseName);

// Naming either a file or a directory is enough to move Windows from schannel to openssl.
TEST(uploadTlsBackend, windowsTakesOpenSslForCertificatesTheUserNames) {
  const trustedCertificates none;
  const trustedCertificates file{"C:\\ca.pem", {}, {}};
  const trustedCertificates directory{"", {"C:\\certs"}, {}};
  EXPECT_STREQ(tlsBackendFor("windows", none), "schannel");
  EXPECT_STREQ(tlsBackendFor("windows", file), "openssl");
  EXPECT_STREQ(tlsBackendFor("windows", directory), "openssl");
  for (const trustedCertificates& trusted : {none, file, directory}) {
    // A null pointer means that no library is asked for by name, whatever certificates are given.
    EXPECT_EQ(tlsBackendFor("linux", trusted), nullptr);
  }
}

TEST(uploadTlsDerCertificate, isToldFromPemAndWrappedAsPem) {
  // A DER certificate opens with the sequence tag 0x30 and a length in long form: 0x82 announces
  // two length bytes, 0x81 one. These strings hold nothing beyond that header, so the answer must
  // come from the first bytes alone.
  EXPECT_TRUE(isDerCertificate(std::string("\x30\x82\x03\x1f", 4)));
  EXPECT_TRUE(isDerCertificate(std::string("\x30\x81\x90", 3)));
  EXPECT_FALSE(isDerCertificate("-----BEGIN CERTIFICATE-----"));
  // The character '0' is the same byte 0x30, so the tag alone cannot decide; the line break after
  // it is no long-form length.
  EXPECT_FALSE(isDerCertificate("0\n-----BEGIN CERTIFICATE-----"));  // text may start with '0'
  EXPECT_FALSE(isDerCertificate(std::string("\x30\x7f", 2)));        // shorter than a certificate
  EXPECT_FALSE(isDerCertificate(""));
  // Every padding length, and a line break after each 64 characters.
  EXPECT_EQ(pemOfDerCertificate("\x30\x82"),
            "-----BEGIN CERTIFICATE-----\nMII=\n-----END CERTIFICATE-----\n");
  // Three bytes make exactly four characters, so no padding follows; the two bytes above need one
  // equals sign and the single byte below needs two.
  EXPECT_EQ(pemOfDerCertificate("\x30\x82\x01"),
            "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(pemOfDerCertificate("\x30"),
            "-----BEGIN CERTIFICATE-----\nMA==\n-----END CERTIFICATE-----\n");
  // 48 bytes fill a line of 64 characters, so the 49th spills onto a second line as "/w==". Bytes
  // of 0xff also show that high values are not mangled by a signed char.
  const std::string pem = pemOfDerCertificate(std::string(49, '\xff'));
  EXPECT_EQ(pem, "-----BEGIN CERTIFICATE-----\n" + std::string(64, '/') + "\n/w==\n" +
                     "-----END CERTIFICATE-----\n");
}

TEST(uploadTlsOptionBits, windowsToleratesAnUnreachableRevocationServerOnly) {
  // Best effort, never "no revocation check": a certificate reported revoked is still refused.
  const trustedCertificates none;
  EXPECT_EQ(tlsOptionBits("windows", none), long(CURLSSLOPT_REVOKE_BEST_EFFORT));
  EXPECT_EQ(tlsOptionBits("windows", none) & long(CURLSSLOPT_NO_REVOKE), 0L);
  for (const char* system : {"linux", "darwin", ""}) {
    EXPECT_EQ(tlsOptionBits(system, none), 0L) << system;
  }
}

// A directory adds to the system's trust, a file takes its place: on Windows the store stays
// trusted beside directories alone, as the system bundle does elsewhere.
TEST(uploadTlsOptionBits, windowsKeepsItsStoreBesideCertificateDirectories) {
  struct storeCase {
    const char* name;
    trustedCertificates trusted;
    bool store;
  };
  const storeCase cases[] = {
      {"nothing named", {}, false},
      {"a directory", {"", {"C:\\certs"}, {}}, true},
      {"a file", {"C:\\ca.pem", {}, {}}, false},
      {"a file and a directory", {"C:\\ca.pem", {"C:\\certs"}, {}}, false},
  };
  for (const storeCase& c : cases) {
    EXPECT_EQ((tlsOptionBits("windows", c.trusted) & long(CURLSSLOPT_NATIVE_CA)) != 0, c.store)
        << c.name;
    EXPECT_EQ(tlsOptionBits("linux", c.trusted), 0L) << c.name;
  }
}

// A named file is trusted alone; libcurl's built-in directory stays only when nothing is named.
TEST(uploadTlsDefaultDirectory, isLeftOnlyWhenNothingIsNamed) {
  struct directoryCase {
    const char* name;
    trustedCertificates trusted;
    bool kept;
  };
  const directoryCase cases[] = {
      {"nothing named", {}, true},
      {"a file", {"/tmp/ca.pem", {}, {}}, false},
      {"a DER file read as PEM", {"/tmp/ca.der", {}, std::string("-----BEGIN")}, false},
      {"a directory, which takes its place", {"", {"/tmp/certs"}, {}}, false},
      {"a file and a directory", {"/tmp/ca.pem", {"/tmp/certs"}, {}}, false},
  };
  for (const directoryCase& c : cases)
    EXPECT_EQ(keepsDefaultDirectory(c.trusted), c.kept) << c.name;
}

}  // namespace
}  // namespace tovrel
