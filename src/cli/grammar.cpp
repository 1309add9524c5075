// The command-line grammar: options with one or two dashes, "name=value" or the
// next argument as value, switches with optional truth values; "--" and the first argument
// that is not an option end the options.

#include "cli/grammar.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "base/quote.h"
#include "cli/unsigned_number.h"

namespace tovrel {
namespace {

/// One field of cliOptions with its two names; exactly one of the member pointers is set.
struct optionField {
  std::string_view shortName;
  std::string_view longName;
  bool cliOptions::*switchField = nullptr;
  std::string cliOptions::*textField = nullptr;
  std::uint64_t cliOptions::*numberField = nullptr;
};

constexpr optionField optionFields[] = {
    {"h", "help", &cliOptions::help, nullptr, nullptr},
    {"v", "version", &cliOptions::version, nullptr, nullptr},
    {"i", "info", &cliOptions::info, nullptr, nullptr},
    {"u", "lumvo-url", nullptr, &cliOptions::apiUrl, nullptr},
    {"t", "lumvo-token", nullptr, &cliOptions::apiToken, nullptr},
    {"a", "album", nullptr, &cliOptions::album, nullptr},
    {"d", "desc", nullptr, &cliOptions::desc, nullptr},
    {"e", "expire", nullptr, nullptr, &cliOptions::expire},
    {"s", "style", nullptr, &cliOptions::style, nullptr},
    {"c", "copy", nullptr, &cliOptions::copy, nullptr},
};

const optionField* findOption(std::string_view name) {
  for (const optionField& field : optionFields) {
    if (name == field.shortName || name == field.longName) return &field;
  }
  return nullptr;
}

/// The truth values a switch accepts after "=".
std::optional<bool> parseTruthValue(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

}  // namespace

parsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  parsedCommandLine result;
  auto fail = [&result](std::string error) {
    result.ok = false;
    result.error = std::move(error);
    result.files.clear();
    return result;
  };

  std::size_t next = 0;
  while (next < arguments.size()) {
    const std::string& argument = arguments[next];
    if (argument.size() < 2 || argument[0] != '-') break;  // the first positional argument
    std::size_t dashes = 1;
    if (argument[1] == '-') {
      if (argument.size() == 2) {  // "--" ends the options and is dropped
        ++next;
        break;
      }
      dashes = 2;
    }
    std::string_view name = std::string_view(argument).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(concat({"bad flag syntax: ", argument}));
    }
    ++next;

    // "name=value", with the "=" after the first character of the name.
    std::optional<std::string_view> attached;
    if (const std::size_t equals = name.find('=', 1); equals != std::string_view::npos) {
      attached = name.substr(equals + 1);
      name = name.substr(0, equals);
    }

    const optionField* field = findOption(name);
    if (field == nullptr) return fail(concat({"flag provided but not defined: -", name}));

    if (field->switchField != nullptr) {
      bool on = true;
      if (attached) {
        const std::optional<bool> truth = parseTruthValue(*attached);
        if (!truth) {
          return fail(concat(
              {"invalid boolean value ", quoteValue(*attached), " for -", name, ": parse error"}));
        }
        on = *truth;
      }
      result.options.*(field->switchField) = on;
      continue;
    }

    // A text or number option: the attached value, or else the whole next argument.
    std::string_view value;
    if (attached) {
      value = *attached;
    } else if (next < arguments.size()) {
      value = arguments[next];
      ++next;
    } else {
      return fail(concat({"flag needs an argument: -", name}));
    }

    if (field->textField != nullptr) {
      result.options.*(field->textField) = std::string(value);
      continue;
    }
    std::uint64_t number = 0;
    switch (parseUnsigned64(value, number)) {
      case numberError::none:
        result.options.*(field->numberField) = number;
        break;
      case numberError::syntax:
        return fail(
            concat({"invalid value ", quoteValue(value), " for flag -", name, ": parse error"}));
      case numberError::range:
        return fail(concat(
            {"invalid value ", quoteValue(value), " for flag -", name, ": value out of range"}));
    }
  }

  result.files.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
  result.ok = true;
  return result;
}

}  // namespace tovrel
