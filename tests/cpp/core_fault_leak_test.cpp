// Faults raised on worker threads, thousands of times in one process: every
// one reaches the caller with its text, the pool keeps working, and nothing
// the failing work held is kept (resident size stays put; under the
// sanitizer build LeakSanitizer checks the same at exit).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "core/fault.h"
#include "core/parallel.h"

namespace {

using namespace quorvex;

// AddressSanitizer keeps freed memory in quarantine, so the resident size
// says nothing there; LeakSanitizer checks at exit instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Resident size in kB from /proc/self/status, or -1 when unavailable.
long resident_kb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kb = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

// One failing parallel computation: every task holds scratch memory, some
// tasks fault, some finish; returns the text that reached the caller.
std::string failing_round(std::size_t round) {
    const std::size_t n = 64;
    try {
        core::parallel_for(0, n, [&](std::size_t i) {
            std::vector<double> scratch(4096, static_cast<double>(i));
            auto owned = std::make_unique<std::vector<float>>(2048, 1.0f);
            if ((i + round) % 3 == 0) core::fail("worker fault " + std::to_string(i));
            (void)owned;
        });
    } catch (const core::Fault& e) {
        return e.text();
    }
    return "no fault";
}

std::string failing_fold(std::size_t round) {
    try {
        (void)core::parallel_fold(
            1000, 16, 0.0,
            [&](std::size_t lo, std::size_t hi) {
                std::vector<double> part(hi - lo, 1.0);
                if (lo <= 500 && 500 < hi && round % 2 == 0) throw std::runtime_error("fold fault");
                return std::accumulate(part.begin(), part.end(), 0.0);
            },
            [](double a, double b) { return a + b; });
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no fault";
}

TEST(CoreFaultLeak, ThousandsOfWorkerFaultsKeepThePoolWorkingAndLeakNothing) {
    core::set_num_threads(2);
    for (std::size_t r = 0; r < 20; ++r) failing_round(r);  // warm up the pool and the allocator
    const long before = resident_kb();
    std::size_t faults = 0, folds = 0;
    for (std::size_t r = 0; r < 2000; ++r) {
        const std::string text = failing_round(r);
        ASSERT_EQ(text.rfind("worker fault ", 0), 0u) << "round " << r << ": " << text;
        ++faults;
        const std::string fold = failing_fold(r);
        if (fold == "fold fault") ++folds;
        else ASSERT_EQ(fold, "no fault");
    }
    EXPECT_EQ(faults, 2000u);
    EXPECT_EQ(folds, 1000u);
    // the pool still computes correctly after all those faults
    const double sum = core::parallel_fold(
        1000, 16, 0.0,
        [](std::size_t lo, std::size_t hi) { return static_cast<double>(hi - lo); },
        [](double a, double b) { return a + b; });
    EXPECT_EQ(sum, 1000.0);
    const long after = resident_kb();
    if (!kAddressSanitizer && before > 0 && after > 0) EXPECT_LT(after - before, 4 * 1024) << "resident size grew by " << (after - before) << " kB";
    core::set_num_threads(0);
}

}  // namespace
