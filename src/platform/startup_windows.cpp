// Process start-up and end on Windows.
#include "platform/startup.h"
#include "platform/windows_api.h"
// windows.h first: shellapi.h needs its types.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/error_text_windows.h"
#include "platform/handle_windows.h"
#include "platform/text_windows.h"

namespace tovrel::platform {

using namespace detail;

void prepareProcess() {
  // Our own output goes through WriteFile, but anything written through the C runtime must not
  // get carriage returns either.
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
  (void)::_setmode(::_fileno(stderr), _O_BINARY);
  // Looking at a path on an empty removable drive must fail, not open a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> processArguments(int, char**) {
  // The narrow argv of the C runtime is in the ANSI code page and loses what it cannot hold;
  // the UTF-16 command line has every character.
  int count = 0;
  const std::unique_ptr<LPWSTR, localFreeDeleter> arguments(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> result;
  if (!arguments) return result;
  for (int i = 1; i < count; ++i) result.push_back(narrow(arguments.get()[i]));
  return result;
}

void terminateProcess(int status) {
  // TerminateProcess ends every thread at once. ExitProcess would first run the DLL detach
  // handlers and the C runtime's exit handlers, which can wait forever on a lock that an upload
  // thread held when it was stopped. Nothing is buffered: output goes straight to WriteFile.
  ::TerminateProcess(::GetCurrentProcess(), UINT(status));
  ::ExitProcess(UINT(status));  // not reached; TerminateProcess does not return for ourselves
}

}  // namespace tovrel::platform
