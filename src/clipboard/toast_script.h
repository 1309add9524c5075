#pragma once
// The PowerShell script that shows the "links copied" toast on Windows. It takes the title and
// the subtitle as its two arguments. Built from toast.ps1: plain ASCII, line feeds only.

#include <string_view>

namespace tovrel {

extern const std::string_view toastScript;

}  // namespace tovrel
