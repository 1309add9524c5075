#pragma once
// The text of the progress line: files done of the total, bytes sent of the total, the rate
// and the time left, e.g. "3/10 files  14.2 MiB of 200.0 MiB  3.1 MiB/s  1:02 left". The bytes
// are the files' own, not those of the encoded request bodies that carry them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tovrel {

/// Where a run of uploads stands, in bytes of the files.
struct progressSample {
  std::size_t filesDone = 0;
  std::size_t filesTotal = 0;
  std::uint64_t bytesSent = 0;
  std::uint64_t bytesTotal = 0;  // of the files whose uploads have started
  // Uploads whose request is all handed to the network and whose reply has yet to come.
  std::size_t awaitingReply = 0;
};

/// How many of a file's `fileSize` bytes a request body of `bodyLength` bytes has carried once
/// `bodySent` of them are sent: the same share of the file as of the body, all of it once the
/// body is all sent.
std::uint64_t fileBytesSent(std::uint64_t bodySent, std::uint64_t bodyLength,
                            std::uint64_t fileSize);

/// A byte count with a binary unit and one decimal: "512 B", "1.5 KiB", "200.0 MiB".
std::string byteCountText(std::uint64_t bytes);

/// A duration as "M:SS", or "H:MM:SS" from one hour on.
std::string durationText(std::chrono::seconds duration);

/// The progress line for `sample` after `elapsed` since the uploads began. The rate is the
/// average since then; the time left is "--:--" until anything has been sent, and "waiting for
/// the server" once all that has started is sent while replies are still due.
std::string progressText(const progressSample& sample, std::chrono::milliseconds elapsed);

}  // namespace tovrel
