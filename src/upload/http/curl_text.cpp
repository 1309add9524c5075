#include "upload/http/curl_text.h"

#include <charconv>

namespace tovrel {

namespace {

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The decimal number `digits` is, whole; nothing when it is empty, has anything else or does not
// fit.
template <typename number>
std::optional<number> wholeNumber(std::string_view digits) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  number value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The number that runs from the start of `text` up to `stop`.
template <typename number>
std::optional<number> numberBefore(std::string_view text, char stop) {
  const std::size_t end = text.find(stop);
  if (end == std::string_view::npos) return std::nullopt;
  return wholeNumber<number>(text.substr(0, end));
}

}  // namespace

bool opensHttp2Stream(std::string_view line) { return line.starts_with("Using Stream ID: "); }

std::optional<std::uint32_t> openedHttp2Stream(std::string_view line) {
  constexpr std::string_view prefix = "Using Stream ID: ";
  if (!line.starts_with(prefix)) return std::nullopt;
  return numberBefore<std::uint32_t>(line.substr(prefix.size()), ' ');
}

bool findsHttp2StreamClosed(std::string_view line) {
  constexpr std::string_view prefix = "stream ";
  constexpr std::string_view suffix = " closed";
  line = withoutLineEnd(line);
  if (!line.starts_with(prefix) || !line.ends_with(suffix)) return false;
  const std::string_view id =
      line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

bool isConnectionFailureText(std::string_view text) {
  for (const std::string_view start : {"Send failure: ", "Recv failure: ", "SSL_write() error",
                                       "OpenSSL SSL_write: ", "OpenSSL SSL_read: "}) {
    if (text.starts_with(start)) return true;
  }
  return false;
}

std::optional<long> connectionInUse(std::string_view line) {
  line = withoutLineEnd(line);
  constexpr std::string_view reused = "Re-using existing connection #";
  if (line.starts_with(reused)) return numberBefore<long>(line.substr(reused.size()), ' ');
  // The host's name comes before the number, so the number is read from the end.
  constexpr std::string_view connected = "Connected to ";
  constexpr std::string_view numberStart = " (#";
  if (!line.starts_with(connected) || !line.ends_with(')')) return std::nullopt;
  const std::size_t start = line.rfind(numberStart);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view digits =
      line.substr(start + numberStart.size(), line.size() - 1 - start - numberStart.size());
  return wholeNumber<long>(digits);
}

std::optional<std::uint32_t> goawayLastStream(std::string_view line) {
  line = withoutLineEnd(line);
  // libcurl 7.88 misspells the word; a later one may not.
  constexpr std::string_view misspelt = "recveived GOAWAY, error=";
  constexpr std::string_view spelt = "received GOAWAY, error=";
  constexpr std::string_view lastStream = ", last_stream=";
  if (!line.starts_with(misspelt) && !line.starts_with(spelt)) return std::nullopt;
  const std::size_t start = line.find(lastStream);
  if (start == std::string_view::npos) return std::nullopt;
  return wholeNumber<std::uint32_t>(line.substr(start + lastStream.size()));
}

}  // namespace tovrel
