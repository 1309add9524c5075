// Stands in for PowerShell: records its arguments and keeps a copy of the script file named by
// its third argument as powershell.ps1, since tovrel deletes the original afterwards. Ends with
// STANDIN_POWERSHELL_EXIT.
#include "record.h"

int wmain(int argc, wchar_t** argv) {
  standin::record(L"powershell", argc, argv);
  std::string script;
  if (argc > 3 && standin::readFile(argv[3], script)) {
    standin::writeFile(standin::recordPath(L"powershell", L".ps1"), script);
  }
  return standin::exitStatus(L"STANDIN_POWERSHELL_EXIT");
}
