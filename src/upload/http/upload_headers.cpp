#include "upload/http/upload_headers.h"

namespace tovrel {

bool isSendableHeaderValue(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string authorizationLine(std::string_view token) {
  std::string value = "LinkToken ";
  value += token;
  const std::size_t end = value.find_last_not_of(" \t");
  value.erase(end + 1);
  return "Authorization: " + value;
}

std::vector<std::string> uploadHeaderLines(std::string_view token, std::string_view userAgent,
                                           bool withForm, bool withAuthorization) {
  std::vector<std::string> lines;
  if (withForm) lines.push_back("Content-Type: application/x-www-form-urlencoded");
  if (withAuthorization) lines.push_back(authorizationLine(token));
  lines.push_back("User-Agent: " + std::string(userAgent));
  lines.push_back("Expect:");
  lines.push_back("Accept:");
  return lines;
}

}  // namespace tovrel
