#include "r/console.h"

#include <R.h>
#include <R_ext/Print.h>
#include <Rinternals.h>

#include <string>

#include "core/log.h"

namespace quorvex::r {

namespace {

struct PendingLine {
    const std::string* text;
    bool error;
};

void print_line(void* data) {
    const auto* line = static_cast<const PendingLine*>(data);
    if (line->error) REprintf("%s\n", line->text->c_str());
    else Rprintf("%s\n", line->text->c_str());
}

// The sink runs on R's main thread, possibly inside a parallel region (the
// pool drains the queue between tasks): an R error while printing (a broken
// sink() connection) must not unwind through those frames, so it is
// contained here and the line dropped.
void write_line(const std::string& text, bool error) {
    PendingLine line{&text, error};
    R_ToplevelExec(print_line, &line);
}

void flush_console() { R_FlushConsole(); }

const core::LineSink kConsoleSink{write_line, flush_console};

}  // namespace

void install_console_sink() { core::set_line_sink(&kConsoleSink); }

void remove_console_sink() { core::set_line_sink(nullptr); }

}  // namespace quorvex::r
