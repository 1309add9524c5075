#pragma once
// The clipboard hand-off of each target system. All of them build everywhere so that each can be
// tested on any machine; autoCopy picks one by the system the program was built for.

#include <string>
#include <string_view>

namespace tovrel {

/// The notification's title ("upload succeeded") and text ("copied to the clipboard").
inline constexpr std::string_view notificationTitle = "上传成功";
inline constexpr std::string_view notificationBody = "已复制到剪贴板";

/// `clip`, then the toast script run by `powershell -File`.
void windowsHandOff(const std::string& copyText);
/// `wl-copy`, `xclip` or `xsel`, whichever is found first, then `notify-send`.
void linuxHandOff(const std::string& copyText);
/// `pbcopy`, then `osascript`.
void macHandOff(const std::string& copyText);

/// What `clip` is fed for `copyText`: a UTF-16LE byte-order mark, then the text in UTF-16LE with
/// every line feed written as carriage return and line feed. A byte sequence that is not UTF-8
/// becomes U+FFFD.
std::string clipInput(std::string_view copyText);

}  // namespace tovrel
