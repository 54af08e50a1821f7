// Progress and warning lines of the algorithms. Lines go to the process's
// standard output (warnings of the instruction-set choice to standard error),
// whole lines at a time, safe from any thread.
#pragma once

#include <string>

namespace quorvex::core {

// Writes `line` and a line feed to standard output and flushes.
void log_line(const std::string& line);

// Writes `line` and a line feed to standard error and flushes.
void log_error_line(const std::string& line);

}  // namespace quorvex::core
