/*
 * Holds the process-wide last-error text and the fault-diagnostics switch.
 */
#include "r/frame.h"

#include <cstdlib>

#include "core/text.h"

namespace quorvex::r {

namespace {
std::string& last_error_slot() {
    static std::string slot;
    return slot;
}
}  // namespace

bool fault_diagnostics_enabled() {
    // Read once per process; later changes to the variable are ignored.
    static const bool enabled = [] {
        const char* v = std::getenv("QUORVEX_DEBUG_FAULTS");
        if (v == nullptr) return false;
        const std::string s = core::ascii_lower(v);
        return s == "1" || s == "true";
    }();
    return enabled;
}

void raise_r_error(std::string text) {
    // The text must outlive Rf_error, which longjmps and never returns.
    last_error_slot() = std::move(text);
    Rf_error("%s", last_error_slot().c_str());
}

}  // namespace quorvex::r
