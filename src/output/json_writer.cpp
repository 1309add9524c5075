// The result list as compact JSON text, written by hand so that the key order, the escaping of
// HTML-sensitive characters and the treatment of invalid UTF-8 are exactly as documented.

#include "output/json_writer.h"

#include <cstddef>
#include <cstdint>

#include "base/hex.h"
#include "base/utf8.h"

namespace tovrel {
namespace {

void appendUnicodeEscape(std::string& out, unsigned value) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += lowerHexDigits[(value >> shift) & 0xF];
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
    const utf8Sequence next = decodeUtf8(text, at);
    if (!next.valid) {
      appendUnicodeEscape(out, 0xFFFD);
    } else if (next.codePoint < 0x80) {
      appendAsciiCharacter(out, text[at]);
    } else if (next.codePoint == 0x2028 || next.codePoint == 0x2029) {
      // U+2028 and U+2029 end lines in JavaScript source, so they are escaped too.
      appendUnicodeEscape(out, next.codePoint);
    } else {
      out += text.substr(at, next.length);
    }
    at += next.length;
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
