#pragma once
// The texts of the notification every hand-off shows after a copy.

#include <string_view>

namespace tovrel {

/// The notification's title ("upload succeeded") and text ("copied to the clipboard").
inline constexpr std::string_view notificationTitle = "上传成功";
inline constexpr std::string_view notificationBody = "已复制到剪贴板";

}  // namespace tovrel
