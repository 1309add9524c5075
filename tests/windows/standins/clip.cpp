// Stands in for the clip program: records its arguments and the bytes it reads, and ends with
// STANDIN_CLIP_EXIT.
#include "record.h"

int wmain(int argc, wchar_t** argv) {
  standin::record(L"clip", argc, argv);
  return standin::exitStatus(L"STANDIN_CLIP_EXIT");
}
