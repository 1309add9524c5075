// Stands in for the Python interpreter: records how it was run, prints STANDIN_PYTHON_STDOUT
// (or a fixed line; with STANDIN_PYTHON_PRINT naming a variable, "NAME=VALUE" of that variable in
// its environment, "NAME unset" when it has none) and ends with STANDIN_PYTHON_EXIT.
#include "record.h"

int wmain(int argc, wchar_t** argv) {
  standin::record(L"python", argc, argv);
  const std::wstring printed = standin::variable(L"STANDIN_PYTHON_PRINT");
  if (!printed.empty()) {
    wchar_t value[256];
    const DWORD length = ::GetEnvironmentVariableW(printed.c_str(), value, DWORD(std::size(value)));
    standin::writeStdout(
        standin::utf8(length == 0 ? printed + L" unset\n" : printed + L"=" + value + L"\n"));
    return standin::exitStatus(L"STANDIN_PYTHON_EXIT");
  }
  const std::wstring output = standin::variable(L"STANDIN_PYTHON_STDOUT");
  standin::writeStdout(output.empty() ? std::string("stand-in python output\n")
                                      : standin::utf8(output));
  return standin::exitStatus(L"STANDIN_PYTHON_EXIT");
}
