#pragma once
// The text of the progress line: files done of the total, bytes sent of the total, the rate
// and the time left, e.g. "3/10 files  14.2 MiB of 200.0 MiB  3.1 MiB/s  1:02 left".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tovrel {

/// Where a run of uploads stands.
struct progressSample {
  std::size_t filesDone = 0;
  std::size_t filesTotal = 0;
  std::uint64_t bytesSent = 0;
  std::uint64_t bytesTotal = 0;  // of the request bodies known so far
};

/// A byte count with a binary unit and one decimal: "512 B", "1.5 KiB", "200.0 MiB".
std::string byteCountText(std::uint64_t bytes);

/// A duration as "M:SS", or "H:MM:SS" from one hour on.
std::string durationText(std::chrono::seconds duration);

/// The progress line for `sample` after `elapsed` since the uploads began. The rate is the
/// average since then; the time left is "--:--" until anything has been sent.
std::string progressText(const progressSample& sample, std::chrono::milliseconds elapsed);

}  // namespace tovrel
