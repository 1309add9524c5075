// uploadEnvironmentFrom: every variable the uploads heed, read once into the run's settings.

#include "upload/run/upload_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace tovrel {
namespace {

using testing::lookupIn;

TEST(uploadEnvironmentFrom, readsEveryVariableTheUploadsHeed) {
  const uploadEnvironment read = uploadEnvironmentFrom(lookupIn({
      {"TOVREL_LANES", "3"},
      {"SSL_CERT_FILE", "/certs/ca.pem"},
      {"SSL_CERT_DIR", "/certs/a:/certs/b"},
      {"HTTPS_PROXY", " http://secure:3128 "},
      {"https_proxy", "http://lower:3128"},
      {"http_proxy", "http://plain:3128"},
      {"no_proxy", "example.org"},
  }));
  EXPECT_EQ(read.lanes, "3");
  EXPECT_EQ(read.certificates.file, "/certs/ca.pem");
  EXPECT_EQ(read.certificates.directories, (std::vector<std::string>{"/certs/a", "/certs/b"}));
  EXPECT_EQ(read.proxies.https, "http://secure:3128") << "upper case wins, without blanks";
  EXPECT_EQ(read.proxies.http, "http://plain:3128");
  EXPECT_EQ(read.proxies.noProxy, "example.org");
}

// The certificate file is read once, as the settings are made: a DER certificate is kept as PEM
// for every connection, and what stays there afterwards does not count.
TEST(uploadEnvironmentFrom, readsADerCertificateFileOnceAsPem) {
  const testing::scratchDirectory scratch;
  const std::string der = scratch / "ca.der";
  const std::string pem = scratch / "ca.pem";
  std::ofstream(der, std::ios::binary) << std::string("\x30\x81\x90", 3) << std::string(144, 'x');
  std::ofstream(pem) << "-----BEGIN CERTIFICATE-----\n";
  const uploadEnvironment fromDer = uploadEnvironmentFrom(lookupIn({{"SSL_CERT_FILE", der}}));
  std::ofstream(der, std::ios::binary | std::ios::trunc) << "written over";
  ASSERT_TRUE(fromDer.certificates.fileAsPem);
  EXPECT_EQ(fromDer.certificates.fileAsPem->rfind("-----BEGIN CERTIFICATE-----\nMIGQ", 0), 0u);
  EXPECT_FALSE(uploadEnvironmentFrom(lookupIn({{"SSL_CERT_FILE", pem}})).certificates.fileAsPem);
  EXPECT_FALSE(uploadEnvironmentFrom(lookupIn({{"SSL_CERT_FILE", scratch / "missing"}}))
                   .certificates.fileAsPem);
}

TEST(uploadEnvironmentFrom, anEmptyEnvironmentAsksForNothing) {
  const uploadEnvironment read = uploadEnvironmentFrom(lookupIn({}));
  EXPECT_EQ(read.lanes, "");
  EXPECT_EQ(read.certificates.file, "");
  EXPECT_TRUE(read.certificates.directories.empty());
  EXPECT_EQ(read.proxies.https, "");
  EXPECT_EQ(read.proxies.http, "");
  EXPECT_EQ(read.proxies.noProxy, "");
}

// Each variable is asked for once per run, however many files and hops follow.
TEST(uploadEnvironmentFrom, asksForEachVariableOnce) {
  std::map<std::string, int> asked;
  uploadEnvironmentFrom([&asked](const std::string& name) -> std::optional<std::string> {
    ++asked[name];
    return std::nullopt;
  });
  for (const auto& [name, times] : asked) EXPECT_EQ(times, 1) << name;
  for (const char* name : {"TOVREL_LANES", "SSL_CERT_FILE", "SSL_CERT_DIR", "HTTPS_PROXY",
                           "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
    EXPECT_EQ(asked.count(name), 1u) << name;
  }
}

}  // namespace
}  // namespace tovrel
