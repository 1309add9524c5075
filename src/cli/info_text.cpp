// The text of --info: the build facts, one labelled line each.

#include "cli/info_text.h"

#include <cstddef>
#include <string_view>

#include "base/ascii.h"
#include "base/build_facts.h"

namespace tovrel {

namespace {

constexpr std::size_t labelWidth = 13;

/// One line of --info: the label padded with blanks to 13 characters (at least one blank), the
/// value and a line break.
std::string infoLine(std::string_view label, std::string_view value) {
  std::string line(label);
  line.append(line.size() < labelWidth ? labelWidth - line.size() : 1, ' ');
  line += value;
  line += '\n';
  return line;
}

}  // namespace

std::string infoText() {
  std::string text;
  text += infoLine("Cli version:", cliVersion);
  text += infoLine("Api version:", apiVersion);
  text += infoLine(upperInitial(runtimeName) + " version:", runtimeVersion);
  text += infoLine("Git commit:", gitCommit);
  text += infoLine("Built:", buildTime);
  text += infoLine("OS/Arch:", std::string(targetSystem) + "/" + targetArch);
  return text;
}

}  // namespace tovrel
