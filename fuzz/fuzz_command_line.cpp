// The grammar takes any argument list, NUL-separated in the input, and either parses it or
// names the fault; quoted values always come back as one line of printable text in quotes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/quote.h"
#include "cli/grammar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  const tovrel::parsedCommandLine parsed = tovrel::parseCommandLine(arguments);
  if (!parsed.ok && parsed.error.empty()) __builtin_trap();
  if (parsed.ok && parsed.files.size() > arguments.size()) __builtin_trap();

  const std::string quoted = tovrel::quoteValue(arguments.front());
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') __builtin_trap();
  for (const char c : quoted) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) __builtin_trap();  // control bytes are always escaped
  }
  return 0;
}
