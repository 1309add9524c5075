// The help text, byte for byte, and the usage hook of the grammar.
// TOVREL_DOC_URL and TOVREL_GIT_URL come from the CMake cache variables of the same names.

#include "cli/help.h"

#include "platform/console.h"

#ifndef TOVREL_DOC_URL
#error "TOVREL_DOC_URL must be defined by the build"
#endif
#ifndef TOVREL_GIT_URL
#error "TOVREL_GIT_URL must be defined by the build"
#endif

namespace tovrel {
namespace {

// One literal per line, so that the blanks are visible and no line-end conversion of the source
// can change the text. It ends with a line break and a last line of four blanks.
// clang-format off
constexpr char helpTextBytes[] =
    "usage: tovrel [-h] [-v] [-i] [-u LUMVO_URL] [-t LUMVO_TOKEN] [-a ALBUM]\n"
    "                  [-d DESC] [-e EXPIRE] [-s STYLE] [-c {url,md,rst}]\n"
    "                  file [file ...]\n"
    "\n"
    "Doc to " TOVREL_DOC_URL "\n"
    "Git to " TOVREL_GIT_URL "\n"
    "\n"
    "positional arguments:\n"
    "  file                  local image file\n"
    "\n"
    "optional arguments:\n"
    "  -h, --help            show this help message and exit\n"
    "  -v, --version         show cli version and exit\n"
    "  -i, --info            show full info and exit\n"
    "  -u, --lumvo-url LUMVO_URL\n"
    "                        The lumvo upload api url.\n"
    "                        Or use environment variable: lumvo_cli_apiurl\n"
    "  -t, --lumvo-token LUMVO_TOKEN\n"
    "                        The lumvo LinkToken.\n"
    "                        Or use environment variable: lumvo_cli_apitoken\n"
    "  -a, --album ALBUM     Set image album\n"
    "  -d, --desc DESC       Set image title(description)\n"
    "  -e, --expire EXPIRE   Set image expire(seconds)\n"
    "  -s, --style STYLE     The upload output style: { default, typora, line, empty, <MOD> }.\n"
    "                        <MOD> allows to pass in a python module name, and use\n"
    "                        \"python -m py-mod-name\" to customize the output style.\n"
    "  -c, --copy {url,md,rst}\n"
    "                        Copy the uploaded image url type to the clipboard\n"
    "                        for win/mac/linux.\n"
    "                        By the way, md=markdown, rst=reStructuredText\n"
    "    ";
// clang-format on

}  // namespace

std::string helpText() { return std::string(helpTextBytes, sizeof helpTextBytes - 1); }

platform::outputWrite usage() { return platform::writeStdout(helpText() + "\n"); }

}  // namespace tovrel
