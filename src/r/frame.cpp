#include "r/frame.h"

namespace quorvex::r {

namespace {
std::string& last_error_slot() {
    static std::string slot;
    return slot;
}
}  // namespace

void raise_r_error(std::string text) {
    last_error_slot() = std::move(text);
    Rf_error("%s", last_error_slot().c_str());
}

}  // namespace quorvex::r
