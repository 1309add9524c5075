// The JSON text of any records parses back as JSON and, for valid UTF-8 texts, gives back the
// same records. The input is split at NUL bytes into the record's texts.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "output/json_writer.h"

namespace {

bool isValidUtf8(const std::string& text) {
  // nlohmann's own check: dumping with the strict handler throws on invalid UTF-8.
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> texts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      texts.emplace_back();
    } else {
      texts.back().push_back(static_cast<char>(data[i]));
    }
  }
  texts.resize(8);

  tovrel::apiResult record;
  record.Code = static_cast<std::int64_t>(size) - 64;
  record.Msg = texts[0];
  record.Filename = texts[1];
  record.Sender = texts[2];
  record.API = texts[3];
  record.Src = texts[4];
  if (!texts[5].empty())
    record.Tpl = std::map<std::string, std::string>{{texts[5], texts[6]}, {texts[7], texts[0]}};

  const std::string json = tovrel::resultsJson({record, tovrel::apiResult{}});
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array() || parsed.size() != 2) __builtin_trap();
  if (json.find('\n') != std::string::npos || json.find(' ') != std::string::npos) {
    // Blanks may only appear inside strings; a blank in a text is kept as is.
    bool blankInTexts = false;
    for (const auto& text : texts)
      blankInTexts = blankInTexts || text.find(' ') != std::string::npos;
    if (json.find('\n') != std::string::npos || !blankInTexts) __builtin_trap();
  }

  bool allValid = true;
  for (const auto& text : texts) allValid = allValid && isValidUtf8(text);
  if (!allValid) return 0;

  const nlohmann::json& object = parsed[0];
  if (object["code"].get<std::int64_t>() != record.Code) __builtin_trap();
  if (object["msg"] != record.Msg || object["filename"] != record.Filename ||
      object["sender"] != record.Sender || object["api"] != record.API ||
      object["src"] != record.Src) {
    __builtin_trap();
  }
  if (record.Tpl.has_value()) {
    if (!object["tpl"].is_object() || object["tpl"].size() != record.Tpl->size()) __builtin_trap();
    for (const auto& [key, value] : *record.Tpl) {
      if (object["tpl"][key] != value) __builtin_trap();
    }
  } else if (!object["tpl"].is_null()) {
    __builtin_trap();
  }
  if (!parsed[1]["tpl"].is_null()) __builtin_trap();
  return 0;
}
