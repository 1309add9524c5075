#pragma once
// The libcurl callbacks of an upload exchange, each given the exchange as its user pointer:
// the body comes from the workers, the reply's head and body go into the exchange. When one of
// them stops the transfer, it leaves why in the exchange, for the end of the hop to report.

#include <curl/curl.h>

#include <cstddef>

namespace tovrel {

/// CURLOPT_READFUNCTION: the next bytes of the body, or a pause while the workers catch up.
std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* exchange);

/// CURLOPT_SEEKFUNCTION: back to the body's first byte, the only rewind libcurl needs.
int seekBody(void* exchange, curl_off_t offset, int origin);

/// CURLOPT_PREREQFUNCTION: lets a resent request go only when nothing of it went out before, or
/// when the server refused its HTTP/2 stream without processing it.
int checkAttempt(void* exchange, char* primaryIp, char* localIp, int primaryPort, int localPort);

/// CURLOPT_DEBUGFUNCTION: libcurl's informational text, which alone tells that an attempt went
/// out as an HTTP/2 stream, on which stream and connection, and that a GOAWAY came.
int noteCurlText(CURL* easy, curl_infotype type, char* data, std::size_t size, void* exchange);

/// CURLOPT_OPENSOCKETFUNCTION, for the uploads and the fetches alike: opens each socket of a
/// transfer's connections, setting the bool `outOfDescriptors` points to when the system refused
/// one for want of descriptors, which libcurl reports only as a failed connection.
curl_socket_t openSocket(void* outOfDescriptors, curlsocktype purpose, curl_sockaddr* address);

/// CURLOPT_HEADERFUNCTION: one line of the reply's head.
std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* exchange);

/// CURLOPT_WRITEFUNCTION: a piece of the reply's body, decoded and kept within maxReplySize.
std::size_t writeReply(char* data, std::size_t size, std::size_t count, void* exchange);

}  // namespace tovrel
