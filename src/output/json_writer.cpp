// The result list as compact JSON text, written by hand so that the key order, the escaping of
// HTML-sensitive characters and the treatment of invalid UTF-8 are exactly as documented.

#include "output/json_writer.h"

#include <cstddef>
#include <cstdint>

namespace tovrel {
namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// Length of the valid UTF-8 sequence that starts at `at`, or 0 when the byte there does not
/// start one. Overlong forms, surrogates and code points above U+10FFFF are invalid.
std::size_t validSequenceLength(std::string_view text, std::size_t at) {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byteAt(0);
  const std::size_t left = text.size() - at;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    return left >= 2 && isContinuation(byteAt(1)) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3) return 0;
    // The second byte's range excludes overlongs after E0 and surrogates after ED.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    const unsigned char second = byteAt(1);
    return second >= low && second <= high && isContinuation(byteAt(2)) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4) return 0;
    // Excludes overlongs after F0 and everything above U+10FFFF after F4.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    const unsigned char second = byteAt(1);
    return second >= low && second <= high && isContinuation(byteAt(2)) && isContinuation(byteAt(3))
               ? 4
               : 0;
  }
  return 0;
}

void appendUnicodeEscape(std::string& out, unsigned value) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += hexDigits[(value >> shift) & 0xF];
  }
}

void appendAsciiCharacter(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    // Escaped so the text can be embedded in HTML without being read as markup.
    case '<':
    case '>':
    case '&':
      appendUnicodeEscape(out, static_cast<unsigned char>(c));
      return;
    default:
      break;
  }
  if (static_cast<unsigned char>(c) < 0x20) {
    appendUnicodeEscape(out, static_cast<unsigned char>(c));
    return;
  }
  out += c;
}

void appendTpl(std::string& out, const std::optional<std::map<std::string, std::string>>& tpl) {
  if (!tpl) {
    out += "null";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [key, value] : *tpl) {  // std::map iterates in byte order of the keys
    if (!first) out += ',';
    first = false;
    appendJsonString(out, key);
    out += ':';
    appendJsonString(out, value);
  }
  out += '}';
}

void appendRecord(std::string& out, const apiResult& record) {
  out += "{\"code\":";
  out += std::to_string(record.Code);
  out += ",\"msg\":";
  appendJsonString(out, record.Msg);
  out += ",\"filename\":";
  appendJsonString(out, record.Filename);
  out += ",\"sender\":";
  appendJsonString(out, record.Sender);
  out += ",\"api\":";
  appendJsonString(out, record.API);
  out += ",\"src\":";
  appendJsonString(out, record.Src);
  out += ",\"tpl\":";
  appendTpl(out, record.Tpl);
  out += '}';
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = validSequenceLength(text, at);
    if (length == 0) {
      appendUnicodeEscape(out, 0xFFFD);
      ++at;
    } else if (length == 1) {
      appendAsciiCharacter(out, text[at]);
      ++at;
    } else {
      const std::string_view sequence = text.substr(at, length);
      // U+2028 and U+2029 end lines in JavaScript source, so they are escaped too.
      if (sequence == "\xE2\x80\xA8") {
        out += "\\u2028";
      } else if (sequence == "\xE2\x80\xA9") {
        out += "\\u2029";
      } else {
        out += sequence;
      }
      at += length;
    }
  }
  out += '"';
}

std::string resultsJson(const std::vector<apiResult>& results) {
  std::string out = "[";
  bool first = true;
  for (const apiResult& record : results) {
    if (!first) out += ',';
    first = false;
    appendRecord(out, record);
  }
  out += ']';
  return out;
}

}  // namespace tovrel
