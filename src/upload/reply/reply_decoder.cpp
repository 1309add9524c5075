#include "upload/reply/reply_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/hex.h"
#include "base/utf8.h"

namespace tovrel {

namespace {

enum class replyField { none, code, msg, filename, sender, api, src, tpl };

struct fieldKey {
  std::string_view key;
  replyField field;
};

constexpr fieldKey fieldKeys[] = {
    {"code", replyField::code},     {"msg", replyField::msg}, {"filename", replyField::filename},
    {"sender", replyField::sender}, {"api", replyField::api}, {"src", replyField::src},
    {"tpl", replyField::tpl},
};

// The longest field key, in code points. Case folding never turns one code point into none, so
// a longer key cannot fold to any field key.
constexpr std::size_t longestFieldKey = 8;

replyField matchField(std::string_view key) {
  for (const auto& entry : fieldKeys) {
    if (entry.key == key) return entry.field;
  }
  if (key.empty() || codePointCount(key) > longestFieldKey) return replyField::none;
  const std::string folded = simpleCaseFolded(key);
  for (const auto& entry : fieldKeys) {
    if (entry.key == folded) return entry.field;
  }
  return replyField::none;
}

enum class valueKind { null, boolean, integer, number, string, object, array, binary };

std::string describe(valueKind kind) {
  switch (kind) {
    case valueKind::null:
      return "null";
    case valueKind::boolean:
      return "a boolean";
    case valueKind::integer:
    case valueKind::number:
      return "a number";
    case valueKind::string:
      return "a string";
    case valueKind::object:
      return "an object";
    case valueKind::array:
      return "an array";
    case valueKind::binary:
      return "binary data";
  }
  return "an unknown value";
}

// A key as JSON text, so control characters in it cannot garble the diagnostic line.
std::string jsonQuoted(const std::string& key) {
  return nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The value of the \uXXXX escape at `at` (pointing at the backslash); nothing when there is
// none.
std::optional<int> unicodeEscapeAt(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  int value = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int digit = hexDigitValue(text[k]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

bool isHighSurrogate(std::optional<int> value) {
  return value && *value >= 0xd800 && *value <= 0xdbff;
}

bool isLowSurrogate(std::optional<int> value) {
  return value && *value >= 0xdc00 && *value <= 0xdfff;
}

// Inside strings, a \u escape of half a surrogate pair that has no other half becomes \ufffd, so
// that such text is carried as the replacement character instead of failing the whole reply.
std::string replaceLoneSurrogateEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (!inString) {
      inString = c == '"';
      out += c;
      ++at;
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\' && at + 1 < text.size()) {
      const std::optional<int> value = unicodeEscapeAt(text, at);
      const bool high = isHighSurrogate(value);
      const bool low = isLowSurrogate(value);
      if (high && isLowSurrogate(unicodeEscapeAt(text, at + 6))) {
        out.append(text.substr(at, 12));
        at += 12;
      } else if (high || low) {
        out += "\\ufffd";
        at += 6;
      } else {
        out.append(text.substr(at, 2));
        at += 2;
      }
      continue;
    }
    out += c;
    ++at;
  }
  return out;
}

bool mayHoldSurrogateEscape(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
       at = text.find("\\u", at + 1)) {
    if (at + 2 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) return true;
  }
  return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `token` is a whole JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view token) {
  std::size_t at = token.starts_with('-') ? 1 : 0;
  auto digits = [&] {
    const std::size_t start = at;
    while (at < token.size() && isDigit(token[at])) ++at;
    return at - start;
  };
  const std::size_t whole = at;
  const std::size_t wholeDigits = digits();
  if (wholeDigits == 0 || (wholeDigits > 1 && token[whole] == '0')) return false;
  if (at < token.size() && token[at] == '.') {
    ++at;
    if (digits() == 0) return false;
  }
  if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
    ++at;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
    if (digits() == 0) return false;
  }
  return at == token.size();
}

// Only a number with an exponent, or with more digits than the largest double has, can be out
// of its range; the others need no conversion to tell.
bool isBeyondDouble(std::string_view token) {
  const bool hasExponent = token.find_first_of("eE") != std::string_view::npos;
  if (!hasExponent && token.size() <= 308) return false;
  const std::string copy(token);
  return !std::isfinite(std::strtod(copy.c_str(), nullptr));
}

// The parser refuses a number beyond the range of a double wherever it stands, also under a key
// whose value is skipped. Each such number is written over in place with a zero of the same
// length ("-0.000..."; such a number has at least five characters), so positions in later
// messages stay right, and its text is kept by its place among the reply's numbers.
std::map<std::size_t, std::string> neutraliseHugeNumbers(std::string& text) {
  std::map<std::size_t, std::string> originals;
  std::size_t ordinal = 0;
  bool inString = false;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (inString) {
      if (c == '\\') ++at;
      if (c == '"') inString = false;
      ++at;
      continue;
    }
    if (c == '"') {
      inString = true;
      ++at;
      continue;
    }
    if (c != '-' && !isDigit(c)) {
      ++at;
      continue;
    }
    const std::size_t end = text.find_first_not_of("0123456789+-.eE", at);
    const std::size_t length = (end == std::string::npos ? text.size() : end) - at;
    const std::string_view token = std::string_view(text).substr(at, length);
    if (isJsonNumber(token) && isBeyondDouble(token)) {
      originals.emplace(ordinal, token);
      const std::size_t sign = c == '-' ? 1 : 0;
      text.replace(at + sign, length - sign, std::string(length - sign, '0'));
      text[at + sign + 1] = '.';
    }
    ++ordinal;
    at += length;
  }
  return originals;
}

// A raw NUL byte is invalid anywhere in JSON, but the parser takes it for the end of the input:
// fails, saying where the first stands, when the body holds one.
platform::status checkNulBytes(std::string_view body) {
  const std::size_t at = body.find('\0');
  if (at == std::string_view::npos) return {};
  const std::size_t lineStart = body.rfind('\n', at);
  const std::size_t line = 1 + std::size_t(std::count(body.begin(), body.begin() + at, '\n'));
  const std::size_t column = lineStart == std::string_view::npos ? at + 1 : at - lineStart;
  return {"invalid reply: parse error at line " + std::to_string(line) + ", column " +
          std::to_string(column) + ": a NUL byte, which JSON does not allow"};
}

// Fails when the body is not even the start of a JSON text: empty, only white space, or begun
// with a byte-order mark or holding a NUL byte, which the parser would misread.
platform::status checkFraming(std::string_view body) {
  if (body.find_first_not_of(" \t\n\r") == std::string_view::npos) {
    return {body.empty() ? "invalid reply: the body is empty"
                         : "invalid reply: the body holds only white space"};
  }
  if (body.starts_with("\xEF\xBB\xBF")) {
    return {"invalid reply: the body begins with a byte-order mark, which JSON does not allow"};
  }
  return checkNulBytes(body);
}

// Receives the parser's events and fills the record. Returning false stops the parse at once,
// with `stopped` saying why. Nesting is tracked with a counter, so ignored values of any depth
// cost no recursion here.
struct replyHandler {
  enum class place { top, reply, tpl, done };

  apiResult record;
  platform::status stopped;  // why the parse was stopped
  place where = place::top;
  replyField field = replyField::none;
  std::string currentKey;  // the key whose value comes next, as written in the reply
  std::string tplKey;
  std::size_t skipDepth = 0;  // open arrays and objects inside an ignored value
  std::map<std::size_t, std::string> hugeNumbers;  // by place: numbers written over as zero
  std::size_t numbers = 0;                         // numbers read so far

  // `text` is the string's content, or a number's text when it is not a 64-bit integer.
  bool take(valueKind kind, std::string* text = nullptr, std::int64_t integer = 0) {
    if (skipDepth > 0) {
      if (kind == valueKind::object || kind == valueKind::array) ++skipDepth;
      return true;
    }
    switch (where) {
      case place::top:
        return takeTop(kind);
      case place::reply:
        return takeField(kind, text, integer);
      case place::tpl:
        return takeTplValue(kind, text);
      case place::done:
        break;
    }
    return fail("unexpected value after the end of the reply");
  }

  bool takeTop(valueKind kind) {
    if (kind == valueKind::null) {
      where = place::done;
      return true;
    }
    if (kind == valueKind::object) {
      where = place::reply;
      return true;
    }
    return fail("expected a JSON object, got " + describe(kind));
  }

  bool takeField(valueKind kind, std::string* text, std::int64_t integer) {
    if (kind == valueKind::null) {
      if (field == replyField::tpl) record.Tpl.reset();
      return true;
    }
    switch (field) {
      case replyField::none:
        if (kind == valueKind::object || kind == valueKind::array) skipDepth = 1;
        return true;
      case replyField::code:
        if (kind == valueKind::integer) {
          record.Code = integer;
          return true;
        }
        if (kind == valueKind::number) {
          return fail(jsonQuoted(currentKey) + " must be a 64-bit integer, got " + *text);
        }
        return fail(jsonQuoted(currentKey) + " must be an integer, got " + describe(kind));
      case replyField::tpl:
        if (kind != valueKind::object) {
          return fail(jsonQuoted(currentKey) + " must be an object, got " + describe(kind));
        }
        // A second "tpl" object adds to the first.
        if (!record.Tpl) record.Tpl.emplace();
        where = place::tpl;
        return true;
      case replyField::msg:
        return takeText(kind, text, record.Msg);
      case replyField::filename:
        return takeText(kind, text, record.Filename);
      case replyField::sender:
        return takeText(kind, text, record.Sender);
      case replyField::api:
        return takeText(kind, text, record.API);
      case replyField::src:
        return takeText(kind, text, record.Src);
    }
    return true;
  }

  bool takeText(valueKind kind, std::string* text, std::string& target) {
    if (kind != valueKind::string) {
      return fail(jsonQuoted(currentKey) + " must be a string, got " + describe(kind));
    }
    target = std::move(*text);
    return true;
  }

  bool takeTplValue(valueKind kind, std::string* text) {
    if (kind == valueKind::null) {
      (*record.Tpl)[tplKey].clear();
      return true;
    }
    if (kind != valueKind::string) {
      return fail(jsonQuoted(currentKey) + " value for " + jsonQuoted(tplKey) +
                  " must be a string, got " + describe(kind));
    }
    (*record.Tpl)[tplKey] = std::move(*text);
    return true;
  }

  bool fail(const std::string& reason) {
    stopped = {"invalid reply: " + reason};
    return false;
  }

  // The parser's interface.
  bool null() { return take(valueKind::null); }
  bool boolean(bool) { return take(valueKind::boolean); }
  bool number_integer(std::int64_t value) {
    ++numbers;
    return take(valueKind::integer, nullptr, value);
  }
  bool number_unsigned(std::uint64_t value) {
    ++numbers;
    if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      std::string text = std::to_string(value);
      return take(valueKind::number, &text);
    }
    return take(valueKind::integer, nullptr, std::int64_t(value));
  }
  bool number_float(double, const std::string& raw) {
    const auto huge = hugeNumbers.find(numbers++);
    std::string text = huge == hugeNumbers.end() ? raw : huge->second;
    return take(valueKind::number, &text);
  }
  bool string(std::string& value) { return take(valueKind::string, &value); }
  bool binary(nlohmann::json::binary_t&) { return take(valueKind::binary); }
  bool start_object(std::size_t) { return take(valueKind::object); }
  bool start_array(std::size_t) { return take(valueKind::array); }

  bool key(std::string& name) {
    if (skipDepth > 0) return true;
    if (where == place::tpl) {
      tplKey = std::move(name);
      return true;
    }
    field = matchField(name);
    currentKey = std::move(name);
    return true;
  }

  bool end_object() {
    if (skipDepth > 0) {
      --skipDepth;
    } else if (where == place::tpl) {
      where = place::reply;
    } else {
      where = place::done;
    }
    return true;
  }

  bool end_array() {
    if (skipDepth > 0) --skipDepth;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& failure) {
    // Drop the library's "[json.exception...] " tag; keep its position and reason.
    std::string_view reason = failure.what();
    const std::size_t tagEnd = reason.find("] ");
    if (reason.starts_with("[") && tagEnd != std::string_view::npos) {
      reason.remove_prefix(tagEnd + 2);
    }
    return fail(repairedUtf8(reason));
  }
};

}  // namespace

platform::result<apiResult> decodeReply(std::string_view body) {
  if (const platform::status framed = checkFraming(body); !framed) return {{}, framed.error};
  // Bytes that are not UTF-8, and escapes of unpaired surrogates, are read as U+FFFD rather
  // than failing the reply; outside strings they stay syntax errors either way.
  std::string repaired = repairedUtf8(body);
  if (mayHoldSurrogateEscape(repaired)) repaired = replaceLoneSurrogateEscapes(repaired);
  replyHandler handler;
  handler.hugeNumbers = neutraliseHugeNumbers(repaired);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(repaired.data(), repaired.data() + repaired.size(), &handler,
                                       nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& failure) {
    handler.stopped = {std::string("invalid reply: ") + failure.what()};
  } catch (...) {
    handler.stopped = {"invalid reply: the decoder failed"};
  }
  // A failed parse hands back no half record, and always a reason.
  if (!parsed) return {{}, handler.stopped ? "invalid reply" : std::move(handler.stopped.error)};
  return {std::move(handler.record), {}};
}

}  // namespace tovrel
