// Wall-clock timer for the stage lines of the drivers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/format.h"

namespace quorvex::core {

class StageClock {
public:
    StageClock() : start_(std::chrono::steady_clock::now()) {}
    std::uint64_t elapsed_ns() const {
        const auto d = std::chrono::steady_clock::now() - start_;
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    }
    // Elapsed time as format_stage_duration prints it ("1.23s").
    std::string elapsed() const { return format_stage_duration(elapsed_ns()); }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace quorvex::core
