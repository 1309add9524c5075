#include "upload/http/curl_text.h"

namespace tovrel {

bool opensHttp2Stream(std::string_view line) { return line.starts_with("Using Stream ID: "); }

bool findsHttp2StreamClosed(std::string_view line) {
  constexpr std::string_view prefix = "stream ";
  constexpr std::string_view suffix = " closed";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.starts_with(prefix) || !line.ends_with(suffix)) return false;
  const std::string_view id =
      line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace tovrel
