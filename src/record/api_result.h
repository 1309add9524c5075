#pragma once
// The reply record of the upload API.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrel {

struct apiResult {
  std::int64_t Code = 0;  // "code": 0 with a non-empty Src means the image was stored
  std::string Msg;        // "msg"
  std::string Filename;   // "filename"
  std::string Sender;     // "sender"
  std::string API;        // "api"
  std::string Src;        // "src": web address of the stored image
  std::optional<std::map<std::string, std::string>> Tpl;  // "tpl": ready-made link texts

  bool operator==(const apiResult&) const = default;
};

/// A record with Code 0 and a non-empty Src.
inline bool isSuccessful(const apiResult& record) {
  return record.Code == 0 && !record.Src.empty();
}

}  // namespace tovrel
