// The worker pool: nested fork-join, idle workers, the cost of a region and
// the order of worker exceptions.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/fault.h"
#include "core/parallel.h"

namespace core = quorvex::core;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSlowdown = 10.0;
#else
constexpr double kSlowdown = 1.0;
#endif

struct ThreadCount {
    explicit ThreadCount(std::size_t n) { core::set_num_threads(n); }
    ~ThreadCount() { core::set_num_threads(0); }
};

// Records which worker indices ran, and whether any was out of range.
struct WorkerSeen {
    std::array<std::atomic<bool>, 256> seen{};
    std::atomic<bool> out_of_range{false};
    void mark() {
        const std::size_t w = core::worker_index();
        if (w >= core::num_threads() || w >= seen.size()) out_of_range = true;
        else seen[w].store(true, std::memory_order_relaxed);
    }
    std::size_t distinct() const {
        std::size_t n = 0;
        for (const auto& s : seen) n += s.load() ? 1 : 0;
        return n;
    }
};

// Sum of v[lo, hi) by a binary split down `depth` levels, each level a join.
double split_sum(const std::vector<double>& v, std::size_t lo, std::size_t hi, int depth, WorkerSeen& seen) {
    if (depth == 0) {
        seen.mark();
        double s = 0;
        for (std::size_t i = lo; i < hi; ++i) s += std::sqrt(v[i]) * std::sqrt(v[i] + 1.0);
        return s;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    double left = 0, right = 0;
    core::join([&] { left = split_sum(v, lo, mid, depth - 1, seen); },
               [&] { right = split_sum(v, mid, hi, depth - 1, seen); });
    return left + right;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

TEST(ParallelPool, NestedJoinUsesSeveralWorkersAndGivesTheSameBits) {
    std::vector<double> v(std::size_t{1} << 20);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 1.0 / (1.0 + static_cast<double>(i % 9973));
    double one = 0;
    {
        ThreadCount t(1);
        WorkerSeen seen;
        one = split_sum(v, 0, v.size(), 12, seen);
        EXPECT_EQ(seen.distinct(), 1u);
    }
    ThreadCount t(8);
    // several rounds: on a busy machine the workers may not wake for one
    std::size_t most = 0;
    for (int round = 0; round < 20 && most < 2; ++round) {
        WorkerSeen seen;
        const double eight = split_sum(v, 0, v.size(), 12, seen);
        ASSERT_EQ(std::memcmp(&one, &eight, sizeof one), 0) << one << " vs " << eight;
        ASSERT_FALSE(seen.out_of_range.load());
        most = std::max(most, seen.distinct());
    }
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_GE(most, 2u);
    }
}

TEST(ParallelPool, NestedLoopsStayInRangeAndMatchSerial) {
    // a fold inside a parallel loop, the inner loop over fixed chunks
    auto run = [] {
        std::vector<double> out(64);
        WorkerSeen seen;
        core::parallel_for(0, out.size(), [&](std::size_t r) {
            seen.mark();
            out[r] = core::parallel_fold(
                5000, 128, 0.0,
                [&](std::size_t lo, std::size_t hi) {
                    seen.mark();
                    double s = 0;
                    for (std::size_t i = lo; i < hi; ++i) s += 1.0 / static_cast<double>(r * 5000 + i + 1);
                    return s;
                },
                [](double a, double b) { return a + b; });
        });
        EXPECT_FALSE(seen.out_of_range.load());
        return out;
    };
    std::vector<double> serial;
    {
        ThreadCount t(1);
        serial = run();
    }
    for (std::size_t threads : {3, 32}) {
        ThreadCount t(threads);
        EXPECT_EQ(run(), serial) << threads << " threads";
    }
}

TEST(ParallelPool, LowestFailingIndexWinsAtEveryThreadCountAndNesting) {
    for (std::size_t threads : {1, 3, 8}) {
        ThreadCount t(threads);
        for (int round = 0; round < 20; ++round) {
            try {
                core::parallel_for(0, 64, [](std::size_t outer) {
                    core::parallel_for(0, 100, [outer](std::size_t i) {
                        if (outer >= 5 && i % 10 == 3) throw core::Fault(std::to_string(outer) + ":" + std::to_string(i));
                    });
                });
                FAIL() << "no fault";
            } catch (const core::Fault& f) {
                ASSERT_EQ(std::string(f.what()), "5:3") << threads << " threads";
            }
        }
    }
}

TEST(ParallelPool, IdleWorkersSleep) {
    ThreadCount t(8);
    std::atomic<std::size_t> sink{0};
    for (int r = 0; r < 1000; ++r)
        core::parallel_for(0, 8, [&](std::size_t i) { sink.fetch_add(i, std::memory_order_relaxed); });
    EXPECT_EQ(sink.load(), 1000u * 28u);
    const double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double used = cpu_seconds() - before;
    // Eight workers that kept spinning would burn about 1.6 s of processor
    // time here. A worker descheduled in its short spin on a loaded machine
    // may finish that spin late, so allow a few percent of it, not more.
    EXPECT_LT(used, 0.080) << "idle pool used " << used << " s of processor time";
}

TEST(ParallelPool, ShortRegionsAreCheap) {
    ThreadCount t(8);
    std::atomic<std::size_t> sink{0};
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < 10000; ++r)
        core::parallel_for(0, 8, [&](std::size_t i) { sink.fetch_add(i, std::memory_order_relaxed); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(sink.load(), 10000u * 28u);
    std::printf("[ info     ] 10000 regions of 8 tasks: %.3f s\n", seconds);
    EXPECT_LT(seconds, 0.5 * kSlowdown);
}

TEST(ParallelPool, EveryIndexRunsOnceAtEveryThreadCountAndSize) {
    // sizes around the batch boundaries, a grain that leaves a short last
    // block, and a nested loop inside each task
    for (std::size_t threads : {1, 3, 8, 32}) {
        ThreadCount t(threads);
        for (std::size_t n : {1, 2, 7, 8, 9, 127, 128, 129, 1000, 100003}) {
            for (std::size_t grain : {1, 3, 64}) {
                std::vector<std::atomic<int>> hits(n);
                core::parallel_for(0, n, [&](std::size_t i) { hits[i].fetch_add(1, std::memory_order_relaxed); },
                                   grain);
                std::size_t wrong = 0;
                for (const auto& h : hits) wrong += h.load() != 1 ? 1 : 0;
                ASSERT_EQ(wrong, 0u) << threads << " threads, n " << n << ", grain " << grain;
            }
        }
        std::vector<std::atomic<int>> nested(64 * 50);
        core::parallel_for(0, 64, [&](std::size_t r) {
            core::parallel_for(0, 50, [&](std::size_t i) { nested[r * 50 + i].fetch_add(1); });
        });
        for (const auto& h : nested) ASSERT_EQ(h.load(), 1) << threads << " threads, nested";
    }
}

TEST(ParallelPool, RegionsFromSeveralCallerThreadsAtOnce) {
    // callers outside the pool share its workers; each region still sees
    // all of its own indices once and none of the others'
    ThreadCount t(8);
    std::vector<std::thread> callers;
    std::array<std::atomic<long>, 4> sums{};
    for (std::size_t c = 0; c < sums.size(); ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 200; ++round)
                core::parallel_for(0, 1000, [&](std::size_t i) {
                    sums[c].fetch_add(static_cast<long>(i + c), std::memory_order_relaxed);
                }, 16);
        });
    for (auto& th : callers) th.join();
    for (std::size_t c = 0; c < sums.size(); ++c) EXPECT_EQ(sums[c].load(), 200L * (499500L + 1000L * static_cast<long>(c)));
}
