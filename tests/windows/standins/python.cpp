// Stands in for the Python interpreter: records how it was run, prints STANDIN_PYTHON_STDOUT
// (or a fixed line) and ends with STANDIN_PYTHON_EXIT.
#include "record.h"

int wmain(int argc, wchar_t** argv) {
  standin::record(L"python", argc, argv);
  const std::wstring output = standin::variable(L"STANDIN_PYTHON_STDOUT");
  standin::writeStdout(output.empty() ? std::string("stand-in python output\n")
                                      : standin::utf8(output));
  return standin::exitStatus(L"STANDIN_PYTHON_EXIT");
}
