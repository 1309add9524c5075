#pragma once
// The exit statuses of the process, named once for main and for the diagnostic log's fatal end.

namespace tovrel {

/// The run finished: help, version or information was printed, or every file was uploaded,
/// also when the service refused an image (its record has a non-zero code).
constexpr int exitFinished = 0;

/// An upload failed: a file could not be read, the network or TLS failed, or a reply was not a
/// valid record.
constexpr int exitUploadFailed = 1;

/// The output did not arrive whole: writing standard output failed, or its reader closed the
/// pipe before the end. The uploads may have finished, so the run cannot say it did.
constexpr int exitOutputLost = 1;

/// The command line cannot run: a grammar error, or an invocation refused before uploading (no
/// file, an invalid copy kind, no API address).
constexpr int exitUsageError = 2;

}  // namespace tovrel
