#include "upload/http/transfer_facts.h"

namespace tovrel {

bool isStillSending(const sendingFacts& facts) {
  return facts.post && facts.status != 0 && facts.sent < facts.bodyLength;
}

sendingFacts readSending(CURL* easy, bool post, std::uint64_t bodyLength) {
  sendingFacts facts;
  facts.post = post;
  facts.bodyLength = bodyLength;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &facts.status);
  curl_off_t sent = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
  facts.sent = std::uint64_t(sent);
  return facts;
}

endFacts readEnd(CURL* easy, CURLcode code, const char* curlError) {
  endFacts facts;
  facts.code = code;
  facts.curlText = curlError;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &facts.status);
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  facts.http2 = version == CURL_HTTP_VERSION_2_0;
  curl_off_t sent = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
  facts.sent = std::uint64_t(sent);
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &facts.tunnelStatus);
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &facts.osError);
  char* next = nullptr;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
  if (next != nullptr) facts.redirectUrl = std::string(next);
  return facts;
}

bool requestWritten(CURL* easy) {
  long written = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &written);
  return written > 0;
}

}  // namespace tovrel
