#pragma once
// The path and query of an address made fit for the request line, as a browser sends them.

#include <string>

namespace tovrel {

/// `url` with every byte of its path, query and fragment that a request target may not hold
/// (a blank, a quote, a control or non-ASCII byte, a "%" that starts no "%XX") written as
/// "%XX"; every byte already allowed, "%XX" included, stays as it is. The scheme and the
/// authority are left alone, as is text without "://".
std::string withEncodedTarget(const std::string& url);

}  // namespace tovrel
