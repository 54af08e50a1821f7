// Choice of 32-bit or 64-bit arithmetic for the embedding routines, and the
// console line that reports it.
#pragma once

#include <string>

#include "r/convert.h"

namespace quorvex::r {

// NULL: 64-bit exactly above 100000 rows; NA: R warning, then 64-bit;
// TRUE: 64-bit; FALSE: 32-bit.
bool choose_high_precision(LogicalRequest request, std::size_t rows);

// Writes `text` and a line feed on R's console.
void print_console_line(const std::string& text);

// The default precision line, printed only when verbose is exactly 2.
void report_precision(bool high, std::uint64_t verbose);

}  // namespace quorvex::r
