// Stands in for PowerShell: records its arguments and keeps a copy of the script file named
// after its -File argument as powershell.ps1, since tovrel deletes the original afterwards.
// Waits STANDIN_POWERSHELL_SLEEP milliseconds, if set, and then writes powershell.finished, so
// a test can tell whether it was ended early. Ends with STANDIN_POWERSHELL_EXIT.
#include "record.h"

int wmain(int argc, wchar_t** argv) {
  standin::record(L"powershell", argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    std::string script;
    if (std::wstring_view(argv[i]) == L"-File" && standin::readFile(argv[i + 1], script)) {
      standin::writeFile(standin::recordPath(L"powershell", L".ps1"), script);
      break;
    }
  }
  const std::wstring sleep = standin::variable(L"STANDIN_POWERSHELL_SLEEP");
  if (!sleep.empty()) {
    ::Sleep(DWORD(std::wcstoul(sleep.c_str(), nullptr, 10)));
    standin::writeFile(standin::recordPath(L"powershell", L".finished"), "finished");
  }
  return standin::exitStatus(L"STANDIN_POWERSHELL_EXIT");
}
