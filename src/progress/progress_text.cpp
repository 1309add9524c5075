#include "progress/progress_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tovrel {

std::string byteCountText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = double(bytes) / 1024.0;
  std::size_t unit = 0;
  // Rounded to one decimal, 1023.95 KiB would print as "1024.0 KiB": move up before that.
  while (value >= 1023.95 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string durationText(std::chrono::seconds duration) {
  const long long total = duration.count() < 0 ? 0 : duration.count();
  const long long hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
  char text[32];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
  }
  return text;
}

std::uint64_t fileBytesSent(std::uint64_t bodySent, std::uint64_t bodyLength,
                            std::uint64_t fileSize) {
  if (bodySent >= bodyLength) return fileSize;
  // In floating point, as the product of two sizes of a few GiB does not fit 64 bits; the
  // share is for display only.
  const double share = double(bodySent) / double(bodyLength);
  return std::min(fileSize, std::uint64_t(share * double(fileSize)));
}

std::string progressText(const progressSample& sample, std::chrono::milliseconds elapsed) {
  const double seconds = double(elapsed.count()) / 1000.0;
  const double rate = seconds > 0 ? double(sample.bytesSent) / seconds : 0.0;
  std::string text = std::to_string(sample.filesDone) + "/" + std::to_string(sample.filesTotal) +
                     " files  " + byteCountText(sample.bytesSent) + " of " +
                     byteCountText(sample.bytesTotal) + "  " + byteCountText(std::uint64_t(rate)) +
                     "/s  ";
  // The server still takes in what the socket holds, or works on it: no time is left to tell.
  if (sample.awaitingReply > 0 && sample.bytesSent >= sample.bytesTotal) {
    return text + "waiting for the server";
  }
  if (rate < 1.0) return text + "--:-- left";
  const std::uint64_t left =
      sample.bytesTotal > sample.bytesSent ? sample.bytesTotal - sample.bytesSent : 0;
  // Rounded up, so that the line says 0:00 only when nothing is left to send.
  const auto secondsLeft = std::chrono::seconds((long long)std::ceil(double(left) / rate));
  return text + durationText(secondsLeft) + " left";
}

}  // namespace tovrel
