// Progress and warning lines of the algorithms, whole lines at a time, safe
// from any thread. By default lines go to the process's standard output
// (warnings of the instruction-set choice to standard error). A host can
// install its own sink (the R package writes to R's console): the sink is
// called only on the thread that installed it, and lines logged on other
// threads wait in a queue, in the order they were logged, until that thread
// drains it (the worker pool does so between tasks and at the end of every
// region it opened).
#pragma once

#include <string>

namespace quorvex::core {

// Writes `line` and a line feed to standard output and flushes.
void log_line(const std::string& line);

// Writes `line` and a line feed to standard error and flushes.
void log_error_line(const std::string& line);

// Where lines go when a host installs its own sink.
struct LineSink {
    // Writes one line (without its line feed); `error` picks the error stream.
    void (*write)(const std::string& line, bool error);
    // Called after each batch of lines.
    void (*flush)();
};

// Installs `sink` (nullptr restores standard output and standard error);
// the calling thread becomes the only one that calls it. Lines still queued
// for the previous sink are written to it first.
void set_line_sink(const LineSink* sink);

// On the sink's thread: writes the queued lines in order. Elsewhere, or with
// nothing queued: does nothing (cheap enough to call between tasks).
void drain_queued_lines();

}  // namespace quorvex::core
