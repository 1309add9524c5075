// Setting libcurl options: a failure names the option and libcurl's reason, later options are
// not set over it, and an answer the caller takes as fine is no failure.
#include "upload/http/curl_options.h"

#include <gtest/gtest.h>

#include <string>

#include "upload/http/curl_handles.h"

namespace tovrel {
namespace {

TEST(uploadCurlOptions, failureNamesTheOptionAndLibcurlsReason) {
  EXPECT_EQ(curlOptionFailure(CURLOPT_PROXY, CURLE_OUT_OF_MEMORY), "CURLOPT_PROXY: Out of memory");
  EXPECT_EQ(curlOptionFailure(CURLOPT_CAPATH, CURLE_NOT_BUILT_IN),
            std::string("CURLOPT_CAPATH: ") + curl_easy_strerror(CURLE_NOT_BUILT_IN));
}

TEST(uploadCurlOptions, theFirstFailureIsKept) {
  const curlGlobal global;
  const curlEasy easy(curl_easy_init());
  ASSERT_TRUE(easy);
  curlOptionSetter options(easy.get());
  options.set(CURLOPT_NOSIGNAL, 1L).set(CURLOPT_SSLVERSION, 999L).set(CURLOPT_HTTP_VERSION, 999L);
  ASSERT_FALSE(options.outcome());
  EXPECT_EQ(options.outcome().error,
            "CURLOPT_SSLVERSION: " + std::string(curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT)));
}

TEST(uploadCurlOptions, optionsThatAllSucceedLeaveNoFailure) {
  const curlGlobal global;
  const curlEasy easy(curl_easy_init());
  ASSERT_TRUE(easy);
  curlOptionSetter options(easy.get());
  options.set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_URL, "http://127.0.0.1/")
      // The answer a caller names as fine is taken as success.
      .set(CURLOPT_SSLVERSION, 999L, CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_TRUE(options.outcome()) << options.outcome().error;
}

}  // namespace
}  // namespace tovrel
