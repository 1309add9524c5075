#pragma once
// One status line on a terminal's standard error, redrawn in place, and the diagnostic lines
// written around it: a diagnostic erases the status line first, so that it always starts in
// the first column and no status text is left between diagnostics. Callers draw the status
// line only when standard error is a terminal; every function here is safe from any thread.

#include <cstddef>
#include <string_view>

namespace tovrel {

/// Draws `text` as the status line, over the one shown before. It is cut to the terminal's
/// width so that it never wraps, which would leave a line that cannot be erased in place.
void showStatusLine(std::string_view text);

/// Erases the status line, if one is shown, leaving the cursor in the first column.
void eraseStatusLine();

/// Erases the status line for good: later calls of showStatusLine draw nothing. For the end
/// of the process, when nothing may be drawn after the last diagnostic.
void closeStatusLine();

/// The columns the shown status line covers, 0 when none is shown. Read without waiting for
/// the line's lock, so that an interruption handler can erase the line as the program ends.
std::size_t statusLineWidth();

/// Writes a whole diagnostic line to standard error, erasing the status line before it.
void writeDiagnosticLine(std::string_view line);

}  // namespace tovrel
