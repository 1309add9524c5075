#pragma once
// The upload form, application/x-www-form-urlencoded with its keys in byte order:
//   album=..&expire=..&filename=..&lumvo=<file as base64, form-escaped>&origin=..&title=..
// The file's field is produced while the body is sent, so neither the file nor its encoding is
// ever held in memory whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrel {

struct uploadFormFields {
  std::string album;
  std::string expire;    // decimal
  std::string filename;  // the file's own name
  std::string origin;    // "cli/0.5.0"
  std::string title;
};

/// The encoded form around the file's value: `head` ends with "lumvo=", `tail` begins with "&".
struct uploadFormFrame {
  std::string head;
  std::string tail;
};
uploadFormFrame buildFormFrame(const uploadFormFields& fields);

/// Form-escapes `text`: letters, digits and "-_.~" unchanged, blank as "+", every other byte as
/// "%XX" with upper-case hexadecimal digits.
std::string formEscape(std::string_view text);

/// Which loop encodes or counts the bulk of the input. `fastest` takes the AVX2 loop when the
/// processor has it and the scalar loop otherwise; `scalar` always takes the scalar loop. Both
/// give the same bytes and the same length.
enum class encoderLoop { fastest, scalar };

/// Streams bytes into their base64 text (standard alphabet, "=" padding) form-escaped, so that
/// "+", "/" and "=" come out as "%2B", "%2F" and "%3D". Input may arrive in reads of any size.
class escapedBase64Encoder {
 public:
  explicit escapedBase64Encoder(encoderLoop loop = encoderLoop::fastest);

  /// The most output `update` can write for `size` input bytes.
  static constexpr std::size_t outputBound(std::size_t size) { return (size / 3 + 2) * 12; }

  /// Encodes `size` bytes into `out` (room for outputBound(size)); returns the bytes written.
  /// Up to two bytes may stay pending until more input or `finish`.
  std::size_t update(const unsigned char* in, std::size_t size, char* out);

  /// Writes the pending bytes and the padding (at most 12 bytes); returns the bytes written.
  /// Leaves the encoder reset, ready for the next file.
  std::size_t finish(char* out);

  /// Resets to the state before the first byte.
  void reset() { pendingCount_ = 0; }

 private:
  unsigned char pending_[2] = {0, 0};
  std::size_t pendingCount_ = 0;
  bool vectorLoop_ = false;
};

/// Counts the encoded length of content fed in reads, without producing it: the first pass
/// over a file that makes Content-Length exact.
class escapedBase64Length {
 public:
  explicit escapedBase64Length(encoderLoop loop = encoderLoop::fastest);

  void update(const unsigned char* in, std::size_t size);
  /// The total encoded length, padding included; leaves the counter reset.
  std::uint64_t finish();

 private:
  std::uint64_t length_ = 0;
  unsigned char pending_[2] = {0, 0};
  std::size_t pendingCount_ = 0;
  bool vectorLoop_ = false;
};

}  // namespace tovrel
