// The algorithms' lines on R's console: the line sink that the package
// installs when it loads.
#pragma once

namespace quorvex::r {

// Sends the core's lines to R's console (Rprintf, REprintf for the error
// stream) from now on; call on R's main thread.
void install_console_sink();

// Restores the core's default (standard output and standard error).
void remove_console_sink();

}  // namespace quorvex::r
