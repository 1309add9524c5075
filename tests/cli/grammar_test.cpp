// parseCommandLine: the command-line grammar.

#include "cli/grammar.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace tovrel {
namespace {

using testing::caseName;

using arguments = std::vector<std::string>;

// --- Successful parses ------------------------------------------------------------------------

struct parseCase {
  std::string name;
  // Holds the arguments without the program name: the first element is already parsed as an option
  // or a file.
  arguments args;
  std::function<void(cliOptions&)> expect;  // turns the defaults into the expected options
  // The positional arguments expected, in their original order.
  arguments files;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name for a parameter;
// without it a failure would show the struct's raw bytes.
void PrintTo(const parseCase& c, std::ostream* os) { *os << c.name; }

class cliGrammarParses : public ::testing::TestWithParam<parseCase> {};

// Compares field by field so that a failure names the option. A field added to cliOptions needs a
// line here, or a wrong value in it goes unnoticed.
void expectSameOptions(const cliOptions& actual, const cliOptions& expected) {
  EXPECT_EQ(actual.help, expected.help);
  EXPECT_EQ(actual.version, expected.version);
  EXPECT_EQ(actual.info, expected.info);
  EXPECT_EQ(actual.apiUrl, expected.apiUrl);
  EXPECT_EQ(actual.apiToken, expected.apiToken);
  EXPECT_EQ(actual.album, expected.album);
  EXPECT_EQ(actual.desc, expected.desc);
  EXPECT_EQ(actual.expire, expected.expire);
  EXPECT_EQ(actual.style, expected.style);
  EXPECT_EQ(actual.copy, expected.copy);
}

// A case states only how the result differs from the defaults. Since all the options are then
// compared, one that was set by mistake fails the case as well.
TEST_P(cliGrammarParses, fillsOptionsAndFiles) {
  const parseCase& c = GetParam();
  const parsedCommandLine parsed = parseCommandLine(c.args);
  // Stops here on a failed parse, showing the parser's own message instead of a run of option
  // mismatches.
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.error, "");
  cliOptions expected;
  // Calling an empty std::function would throw, so a case may leave expect unset.
  if (c.expect) c.expect(expected);
  expectSameOptions(parsed.options, expected);
  EXPECT_EQ(parsed.files, c.files);
}

const auto nothing = [](cliOptions&) {};

// An empty command line parses successfully with no files; refusing a run without files is left to
// checkInvocation, after parsing.
INSTANTIATE_TEST_SUITE_P(
    defaults, cliGrammarParses,
    ::testing::Values(parseCase{"noArguments", {}, nothing, {}},
                      parseCase{"onlyFiles", {"a.png", "b.png"}, nothing, {"a.png", "b.png"}}),
    caseName);

// Every field set, as both rows of option names below spell it.
void everyOptionSet(cliOptions& o) {
  o.help = o.version = o.info = true;
  o.apiUrl = "U";
  o.apiToken = "T";
  o.album = "A";
  o.desc = "D";
  o.expire = 7;
  o.style = "line";
  o.copy = "md";
}

// One dash and two dashes are interchangeable for short and long names alike: -help equals --help
// and --d equals -d. The closing f in the first two rows shows that the last option took md as its
// value and nothing more.
INSTANTIATE_TEST_SUITE_P(
    optionNames, cliGrammarParses,
    ::testing::Values(parseCase{"shortNames",
                                {"-h", "-v", "-i", "-u", "U", "-t", "T", "-a", "A", "-d", "D", "-e",
                                 "7", "-s", "line", "-c", "md", "f"},
                                everyOptionSet,
                                {"f"}},
                      parseCase{"longNamesTwoDashes",
                                {"--help", "--version", "--info", "--lumvo-url", "U",
                                 "--lumvo-token", "T", "--album", "A", "--desc", "D", "--expire",
                                 "7", "--style", "line", "--copy", "md", "f"},
                                everyOptionSet,
                                {"f"}},
                      parseCase{"longNamesOneDash",
                                {"-help", "-lumvo-url", "U", "-lumvo-token", "T", "-desc", "D",
                                 "-expire", "9"},
                                [](cliOptions& o) {
                                  o.help = true;
                                  o.apiUrl = "U";
                                  o.apiToken = "T";
                                  o.desc = "D";
                                  o.expire = 9;
                                },
                                {}},
                      parseCase{"shortNamesTwoDashes",
                                {"--d", "D", "--v", "--c=url"},
                                [](cliOptions& o) {
                                  o.desc = "D";
                                  o.version = true;
                                  o.copy = "url";
                                },
                                {}}),
    caseName);

// A value is what follows the first equals sign, so --album=a=b gives a=b; without one it is the
// whole next argument, whatever that looks like. So -a -- f sets the album to -- and doesn't end
// the options. An attached empty value is still a value: -u= doesn't swallow the argument after
// it. When an option is repeated the last one wins, across short and long spellings. The parser
// accepts MD for copy; checkInvocation is what refuses it.
INSTANTIATE_TEST_SUITE_P(
    values, cliGrammarParses,
    ::testing::Values(
        parseCase{"attachedValue",
                  {"-u=http://x/", "--album=a=b"},
                  [](cliOptions& o) {
                    o.apiUrl = "http://x/";
                    o.album = "a=b";
                  },
                  {}},
        parseCase{
            "attachedEmptyValue", {"-u=", "--style="}, [](cliOptions& o) { o.style = ""; }, {}},
        parseCase{"nextArgumentLooksLikeOption",
                  {"-d", "-x", "f"},
                  [](cliOptions& o) { o.desc = "-x"; },
                  {"f"}},
        parseCase{"nextArgumentIsDoubleDash",
                  {"-a", "--", "f"},
                  [](cliOptions& o) { o.album = "--"; },
                  {"f"}},
        parseCase{"nextArgumentIsEmpty", {"-t", "", "f"}, nothing, {"f"}},
        parseCase{"nextArgumentIsSwitch", {"-s", "-h"}, [](cliOptions& o) { o.style = "-h"; }, {}},
        parseCase{
            "nextArgumentHasEquals", {"-c", "a=b"}, [](cliOptions& o) { o.copy = "a=b"; }, {}},
        parseCase{"lastOccurrenceWins",
                  {"-u", "first", "--lumvo-url", "second", "-u=third"},
                  [](cliOptions& o) { o.apiUrl = "third"; },
                  {}},
        parseCase{"lastOccurrenceWinsSwitch", {"-h", "--help=false"}, nothing, {}},
        parseCase{"copyNotChecked", {"-c", "MD"}, [](cliOptions& o) { o.copy = "MD"; }, {}},
        parseCase{"nonAsciiValue",
                  {"-d", "caf\xc3\xa9 \xe6\x97\xa5"},
                  [](cliOptions& o) { o.desc = "caf\xc3\xa9 \xe6\x97\xa5"; },
                  {}}),
    caseName);

// A bare switch means true. Most of the off rows first turn the switch on, because -h=0 alone
// would leave the default of false and prove nothing. A switch takes a value only through an
// equals sign: in -h false x, the word false becomes the first file and also ends the options.
INSTANTIATE_TEST_SUITE_P(
    switches, cliGrammarParses,
    ::testing::Values(
        parseCase{"on1", {"-h=1"}, [](cliOptions& o) { o.help = true; }, {}},
        parseCase{"on_t", {"-h=t"}, [](cliOptions& o) { o.help = true; }, {}},
        parseCase{"on_T", {"-h=T"}, [](cliOptions& o) { o.help = true; }, {}},
        parseCase{"on_TRUE", {"-v=TRUE"}, [](cliOptions& o) { o.version = true; }, {}},
        parseCase{"on_true", {"--version=true"}, [](cliOptions& o) { o.version = true; }, {}},
        parseCase{"on_True", {"-info=True"}, [](cliOptions& o) { o.info = true; }, {}},
        parseCase{"off0", {"-h", "-h=0"}, nothing, {}},
        parseCase{"off_f", {"-h", "-h=f"}, nothing, {}},
        parseCase{"off_F", {"-v", "-v=F"}, nothing, {}},
        parseCase{"off_FALSE", {"-v", "-v=FALSE"}, nothing, {}},
        parseCase{"off_false", {"-i", "--info=false"}, nothing, {}},
        parseCase{"off_False", {"-i", "-i=False"}, nothing, {}},
        parseCase{"helpFalseWithVersion",
                  {"-help=false", "-v"},
                  [](cliOptions& o) { o.version = true; },
                  {}},
        parseCase{"switchNeverTakesNextArgument",
                  {"-h", "false", "x"},
                  [](cliOptions& o) { o.help = true; },
                  {"false", "x"}}),
    caseName);

// Options end at the first positional argument or at the first double dash, and everything after
// that is handed over as files without being examined, so -e -5 behind a file raises no error. The
// double dash is dropped only when it is what ends the options: -- -- -x leaves -- and -x. A lone
// dash and an empty argument both count as positional.
INSTANTIATE_TEST_SUITE_P(
    endOfOptions, cliGrammarParses,
    ::testing::Values(
        parseCase{"doubleDashDropped",
                  {"-v", "--", "-h", "f"},
                  [](cliOptions& o) { o.version = true; },
                  {"-h", "f"}},
        parseCase{"onlyFirstDoubleDashDropped", {"--", "--", "-x"}, nothing, {"--", "-x"}},
        parseCase{"loneDashIsPositional", {"-", "-v"}, nothing, {"-", "-v"}},
        parseCase{"loneDashAfterOption",
                  {"-i", "-", "x"},
                  [](cliOptions& o) { o.info = true; },
                  {"-", "x"}},
        parseCase{"emptyArgumentIsPositional", {"", "-v"}, nothing, {"", "-v"}},
        parseCase{"fileStopsOptions", {"img.png", "-c", "md"}, nothing, {"img.png", "-c", "md"}},
        parseCase{"errorsAfterFileNotSeen",
                  {"f", "-x", "---x", "-e", "-5"},
                  nothing,
                  {"f", "-x", "---x", "-e", "-5"}}),
    caseName);

// The prefix chooses the base: 0x, 0o and 0b in either case where shown, and a plain leading zero
// means octal, so 017 is 1 * 8 + 7 = 15. Underscores may separate digits or follow the prefix, as
// in 0x_ff for 255. The largest value is 2^64 - 1, so expire has to stay an unsigned 64-bit
// number.
INSTANTIATE_TEST_SUITE_P(
    expire, cliGrammarParses,
    ::testing::Values(
        parseCase{"decimal", {"-e", "3600"}, [](cliOptions& o) { o.expire = 3600; }, {}},
        parseCase{"zero", {"-e", "0"}, [](cliOptions& o) { o.expire = 0; }, {}},
        parseCase{"hex", {"-e", "0x10"}, [](cliOptions& o) { o.expire = 16; }, {}},
        parseCase{"hexUpper", {"-e=0XfF"}, [](cliOptions& o) { o.expire = 255; }, {}},
        parseCase{"octalPrefix", {"--expire", "0o17"}, [](cliOptions& o) { o.expire = 15; }, {}},
        parseCase{"octalLeadingZero", {"-e", "017"}, [](cliOptions& o) { o.expire = 15; }, {}},
        parseCase{"binary", {"-e", "0b101"}, [](cliOptions& o) { o.expire = 5; }, {}},
        parseCase{"underscores", {"-e", "1_000"}, [](cliOptions& o) { o.expire = 1000; }, {}},
        parseCase{
            "underscoreAfterPrefix", {"-e", "0x_ff"}, [](cliOptions& o) { o.expire = 255; }, {}},
        parseCase{"largest",
                  {"-e", "18446744073709551615"},
                  [](cliOptions& o) { o.expire = UINT64_MAX; },
                  {}}),
    caseName);

// --- Grammar errors ---------------------------------------------------------------------------

struct errorCase {
  std::string name;
  arguments args;
  // Compared in full, so the wording, the quoting and the dash before the name are all part of the
  // contract.
  std::string error;
};

void PrintTo(const errorCase& c, std::ostream* os) { *os << c.name; }

class cliGrammarFails : public ::testing::TestWithParam<errorCase> {};

// Only the flag and the message are compared; options read before the error are not looked at, so
// nothing here promises what they hold.
TEST_P(cliGrammarFails, reportsTheError) {
  const errorCase& c = GetParam();
  const parsedCommandLine parsed = parseCommandLine(c.args);
  EXPECT_FALSE(parsed.ok);
  EXPECT_EQ(parsed.error, c.error);
}

// The shape is judged before any name is looked up: a third dash, or an equals sign where the name
// should begin, fails at once. The message repeats the whole argument as typed. The last row shows
// that a good option in front doesn't save the parse.
INSTANTIATE_TEST_SUITE_P(
    badSyntax, cliGrammarFails,
    ::testing::Values(errorCase{"threeDashes", {"---x"}, "bad flag syntax: ---x"},
                      errorCase{"threeDashesOnly", {"---"}, "bad flag syntax: ---"},
                      errorCase{"dashEquals", {"-=x"}, "bad flag syntax: -=x"},
                      errorCase{"dashDashEquals", {"--=x"}, "bad flag syntax: --=x"},
                      errorCase{"dashEqualsOnly", {"-="}, "bad flag syntax: -="},
                      errorCase{"afterOptions", {"-v", "---v", "f"}, "bad flag syntax: ---v"}),
    caseName);

// The name runs from the dashes to the first equals sign, so -x==1 is reported as x. The message
// shows a single dash however many were typed: --colour=red is reported as -colour. Names are
// case-sensitive and can't be shortened, and parsing ends at the first error, so -y -x reports
// only -y.
INSTANTIATE_TEST_SUITE_P(
    notDefined, cliGrammarFails,
    ::testing::Values(
        errorCase{"unknownShort", {"-x"}, "flag provided but not defined: -x"},
        errorCase{"unknownLong", {"--verbose"}, "flag provided but not defined: -verbose"},
        errorCase{"unknownWithValue", {"--colour=red"}, "flag provided but not defined: -colour"},
        errorCase{"caseCounts", {"-H"}, "flag provided but not defined: -H"},
        errorCase{"longCaseCounts", {"--Help"}, "flag provided but not defined: -Help"},
        errorCase{"abbreviation", {"--ver"}, "flag provided but not defined: -ver"},
        errorCase{
            "underscoreName", {"--lumvo_url", "x"}, "flag provided but not defined: -lumvo_url"},
        errorCase{"nameWithEqualsAtStartOfValue", {"-x==1"}, "flag provided but not defined: -x"},
        errorCase{"firstErrorWins", {"-y", "-x"}, "flag provided but not defined: -y"}),
    caseName);

// An attached empty value is an error for a switch, not a way to say true. The value is quoted
// with escapes: a quote, a line feed and the byte FF appear in the message as backslash sequences.
// The expected texts are raw string literals, so the backslashes in them are real characters,
// while those in the arguments are escapes.
INSTANTIATE_TEST_SUITE_P(
    badBoolean, cliGrammarFails,
    ::testing::Values(
        errorCase{"yes", {"-h=yes"}, R"(invalid boolean value "yes" for -h: parse error)"},
        errorCase{"empty", {"--version="}, R"(invalid boolean value "" for -version: parse error)"},
        errorCase{"on", {"-info=on"}, R"(invalid boolean value "on" for -info: parse error)"},
        errorCase{"tRUE", {"-v=tRUE"}, R"(invalid boolean value "tRUE" for -v: parse error)"},
        errorCase{"two", {"-i=2"}, R"(invalid boolean value "2" for -i: parse error)"},
        errorCase{
            "quoted", {"-h=\"x\"\n"}, R"(invalid boolean value "\"x\"\n" for -h: parse error)"},
        errorCase{
            "invalidUtf8", {"-h=\xff"}, R"(invalid boolean value "\xff" for -h: parse error)"}),
    caseName);

// These rows put a value-taking option last on the line. That is the only place for this error,
// since whatever argument comes next would be taken as the value, even one that looks like an
// option. The message keeps the spelling used, short or long.
INSTANTIATE_TEST_SUITE_P(
    needsArgument, cliGrammarFails,
    ::testing::Values(
        errorCase{"urlLast", {"-u"}, "flag needs an argument: -u"},
        errorCase{"longNameLast", {"-v", "--lumvo-token"}, "flag needs an argument: -lumvo-token"},
        errorCase{"album", {"-a"}, "flag needs an argument: -a"},
        errorCase{"desc", {"--desc"}, "flag needs an argument: -desc"},
        errorCase{"expire", {"-e"}, "flag needs an argument: -e"},
        errorCase{"style", {"-s"}, "flag needs an argument: -s"},
        errorCase{"copy", {"--copy"}, "flag needs an argument: -copy"}),
    caseName);

// Malformed text gives a parse error, and a well-formed number above 2^64 - 1 gives value out of
// range; 0x1_0000_0000_0000_0000 is exactly 2^64. Signs and blanks are refused, not skipped. In -e
// -5, the -5 is first taken as the value and then fails as a number. An underscore needs a digit
// after it and a digit or prefix before it, and 08 fails because the leading zero makes it octal.
INSTANTIATE_TEST_SUITE_P(
    badNumber, cliGrammarFails,
    ::testing::Values(
        errorCase{"negative", {"-e", "-5"}, R"(invalid value "-5" for flag -e: parse error)"},
        errorCase{"plus", {"-e", "+5"}, R"(invalid value "+5" for flag -e: parse error)"},
        errorCase{"emptyAttached", {"-e="}, R"(invalid value "" for flag -e: parse error)"},
        errorCase{
            "emptyNext", {"--expire", ""}, R"(invalid value "" for flag -expire: parse error)"},
        errorCase{
            "hexWithoutDigits", {"-e", "0x"}, R"(invalid value "0x" for flag -e: parse error)"},
        errorCase{
            "binaryWithoutDigits", {"-e", "0b"}, R"(invalid value "0b" for flag -e: parse error)"},
        errorCase{
            "octalWithoutDigits", {"-e", "0o"}, R"(invalid value "0o" for flag -e: parse error)"},
        errorCase{"eightInOctal", {"-e", "08"}, R"(invalid value "08" for flag -e: parse error)"},
        errorCase{"letters", {"-e", "ten"}, R"(invalid value "ten" for flag -e: parse error)"},
        errorCase{
            "leadingUnderscore", {"-e", "_1"}, R"(invalid value "_1" for flag -e: parse error)"},
        errorCase{
            "trailingUnderscore", {"-e", "1_"}, R"(invalid value "1_" for flag -e: parse error)"},
        errorCase{
            "doubleUnderscore", {"-e", "1__0"}, R"(invalid value "1__0" for flag -e: parse error)"},
        errorCase{"blank", {"-e", " 1"}, R"(invalid value " 1" for flag -e: parse error)"},
        errorCase{"tab", {"-e", "1\t"}, R"(invalid value "1\t" for flag -e: parse error)"},
        errorCase{"twoToThe64",
                  {"-e", "18446744073709551616"},
                  R"(invalid value "18446744073709551616" for flag -e: value out of range)"},
        errorCase{
            "hexOutOfRange",
            {"--expire=0x1_0000_0000_0000_0000"},
            R"(invalid value "0x1_0000_0000_0000_0000" for flag -expire: value out of range)"}),
    caseName);

// The f behind the failing option isn't collected, so a failed parse here hands over no files to
// act on.
TEST(cliGrammar, errorLeavesNoFiles) {
  const parsedCommandLine parsed = parseCommandLine({"-x", "f"});
  EXPECT_FALSE(parsed.ok);
  EXPECT_TRUE(parsed.files.empty());
}

}  // namespace
}  // namespace tovrel
