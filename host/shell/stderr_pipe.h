#pragma once
// Puts the known noise filter (host/core/stderr_filter.h) between the terminal and everything the
// program and the processes it starts (WebKit's web and network processes) write to standard
// error.

namespace velmoran::shell {

// Call before any thread exists, with main's arguments (the filter takes a name of its own). The filter is a small
// child process that reads a pipe, now the program's standard error, and writes to the terminal; it ends when the last
// writer has gone, so that nothing written last (a crash, a browser the program launched) is lost. Does nothing when
// VELMORAN_RAW_STDERR=1 is set, or when the standard error is already such a filter (a restart
// after an update).
void filter_standard_error(int argc, char** argv);

}  // namespace velmoran::shell
