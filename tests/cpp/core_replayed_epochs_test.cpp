// Epochs over fixed chunks that compute a late chunk again: a helper or the
// calling thread held off inside a chunk across epochs, or the calling thread
// held off while it reports, must neither hold the epochs up nor change a
// result, and the lowest failing chunk's exception wins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "core/replayed_epochs.h"

namespace core = quorvex::core;

namespace {

constexpr std::size_t kChunk = 37;

// n values x in three rotating buffers and a per-value state s. Epoch e:
// x'[i] = 0.5 x[i] + 0.25 x[(7 i + e) mod n] + s[i], s'[i] = 0.9 s[i] + 0.1 x'[i],
// plus some busy arithmetic so that the helpers take part.
struct Mixing {
    struct Scratch {
        std::vector<double> s, x;
    };

    std::size_t n;
    std::vector<double> x[3];
    std::vector<double> s;
    // failure injection: compute throws at (fail_epoch, chunk in fail_chunks)
    std::size_t fail_epoch = static_cast<std::size_t>(-1);
    std::vector<std::size_t> fail_chunks;
    // the first helper (the calling thread when stall_caller) to compute in
    // epochs stall_epoch .. stall_epoch + 9 is held until its chunk was
    // stored in the next epoch by someone else
    std::size_t stall_epoch = static_cast<std::size_t>(-1);
    bool stall_caller = false;
    // the latest epoch that stored a chunk
    std::atomic<std::size_t> latest_store{0};
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> stall_taken{false};
    std::atomic<std::size_t> stalled_epoch{0}, stalled_chunk{0};
    std::atomic<bool> stall_released{false};
    std::atomic<std::thread::id> stalled_thread{};
    std::atomic<bool> stale_store{false};

    explicit Mixing(std::size_t n_) : n(n_), s(n_) {
        for (auto& b : x) b.assign(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            x[0][i] = static_cast<double>(i % 13) * 0.1 - 0.6;
            s[i] = static_cast<double>(i % 5) * 0.01;
        }
    }
    std::size_t chunks() const { return (n + kChunk - 1) / kChunk; }

    void load(std::size_t, std::size_t c, Scratch& sc) const {
        const std::size_t lo = c * kChunk, hi = std::min(n, lo + kChunk);
        sc.s.assign(s.begin() + static_cast<std::ptrdiff_t>(lo), s.begin() + static_cast<std::ptrdiff_t>(hi));
    }

    void compute(std::size_t e, std::size_t c, Scratch& sc) {
        if (e >= stall_epoch && e < stall_epoch + 10 && (std::this_thread::get_id() == caller) == stall_caller &&
            !stall_taken.exchange(true)) {
            stalled_thread = std::this_thread::get_id();
            stalled_epoch = e;
            stalled_chunk = c;
            stall_released.store(false);
            // bounded, so that a loop that waits for this executor fails
            // the test instead of hanging it
            for (int i = 0; i < 20000 && !stall_released.load(); ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        for (std::size_t f : fail_chunks)
            if (e == fail_epoch && c == f) throw std::runtime_error("chunk " + std::to_string(c));
        const std::vector<double>& in = x[e % 3];
        const std::size_t lo = c * kChunk, hi = std::min(n, lo + kChunk);
        sc.x.resize(hi - lo);
        for (std::size_t i = lo; i < hi; ++i) {
            double busy = in[i];
            for (int k = 0; k < 200; ++k) busy = busy * 0.999 + 1e-3 * in[(i + static_cast<std::size_t>(k)) % n];
            const double v = 0.5 * in[i] + 0.25 * in[(7 * i + e) % n] + sc.s[i - lo] + 1e-9 * busy;
            sc.x[i - lo] = v;
            sc.s[i - lo] = 0.9 * sc.s[i - lo] + 0.1 * v;
        }
    }

    void store(std::size_t e, std::size_t c, const Scratch& sc) {
        if (stall_taken.load() && std::this_thread::get_id() == stalled_thread && e == stalled_epoch.load() &&
            c == stalled_chunk.load())
            stale_store = true;
        if (e > latest_store.load()) latest_store.store(e);
        const std::size_t lo = c * kChunk;
        std::copy(sc.s.begin(), sc.s.end(), s.begin() + static_cast<std::ptrdiff_t>(lo));
        std::copy(sc.x.begin(), sc.x.end(), x[(e + 1) % 3].begin() + static_cast<std::ptrdiff_t>(lo));
        if (stall_taken.load() && e == stalled_epoch.load() + 1 && c == stalled_chunk.load())
            stall_released.store(true);
    }
};

// A const view for the loop: compute() of the kernel above records the stall.
struct MixingKernel {
    using Scratch = Mixing::Scratch;
    Mixing& m;
    void open(std::size_t) {}
    void load(std::size_t e, std::size_t c, Scratch& sc) const { m.load(e, c, sc); }
    void compute(std::size_t e, std::size_t c, Scratch& sc) const { m.compute(e, c, sc); }
    void store(std::size_t e, std::size_t c, const Scratch& sc) { m.store(e, c, sc); }
};

struct ThreadCount {
    explicit ThreadCount(std::size_t n) { core::set_num_threads(n); }
    ~ThreadCount() { core::set_num_threads(0); }
};

constexpr std::size_t kEpochs = 40;

std::vector<double> serial_result(std::size_t n) {
    Mixing m(n);
    Mixing::Scratch sc;
    for (std::size_t e = 0; e < kEpochs; ++e)
        for (std::size_t c = 0; c < m.chunks(); ++c) {
            m.load(e, c, sc);
            m.compute(e, c, sc);
            m.store(e, c, sc);
        }
    std::vector<double> out = m.x[kEpochs % 3];
    out.insert(out.end(), m.s.begin(), m.s.end());
    return out;
}

}  // namespace

TEST(ReplayedEpochs, HeldOffHelperChangesNothingAtEveryThreadCount) {
    const std::size_t n = 2000;
    const std::vector<double> expected = serial_result(n);
    for (std::size_t threads : {1u, 3u, 8u}) {
        ThreadCount tc(threads);
        Mixing m(n);
        m.stall_epoch = 3;
        {
            MixingKernel kernel{m};
            core::ReplayedEpochs<MixingKernel> loop(kernel, m.chunks());
            for (std::size_t e = 0; e < kEpochs; ++e) loop.run_epoch(e);
        }
        std::vector<double> got = m.x[kEpochs % 3];
        got.insert(got.end(), m.s.begin(), m.s.end());
        EXPECT_EQ(got, expected) << threads << " threads";
        EXPECT_FALSE(m.stale_store.load()) << threads << " threads";
        // the held-off chunk was published by another executor
        if (m.stall_taken.load()) EXPECT_TRUE(m.stall_released.load()) << threads << " threads";
    }
}

// The calling thread held inside a chunk or while it reports an epoch, and
// runs of several epochs split where a caller prepares an epoch itself: the
// other threads carry the epochs on, every epoch is reported once, in order,
// on the calling thread, and the bits match a serial run.
TEST(ReplayedEpochs, HeldCallerHoldsNothingUpAndRunsCanBeSplit) {
    enum class Hold { None, InChunk, InReport };
    struct Case {
        Hold hold;
        std::vector<std::size_t> ends;
    };
    const std::vector<Case> cases = {
        {Hold::None, {7, 8, 9, kEpochs}}, {Hold::InChunk, {kEpochs}}, {Hold::InReport, {kEpochs}}};
    const std::size_t n = 2000;
    const std::vector<double> expected = serial_result(n);
    for (std::size_t threads : {1u, 3u, 8u})
        for (const Case& k : cases) {
            // alone, the calling thread could not be relieved
            if (threads == 1 && k.hold != Hold::None) continue;
            ThreadCount tc(threads);
            Mixing m(n);
            if (k.hold == Hold::InChunk) {
                m.stall_epoch = 3;
                m.stall_caller = true;
            }
            std::vector<std::size_t> reported;
            bool on_caller = true, carried_on = false;
            auto done = [&](std::size_t e) {
                reported.push_back(e);
                on_caller = on_caller && std::this_thread::get_id() == m.caller;
                if (k.hold == Hold::InReport && e == 3) {
                    // bounded, so that epochs that wait for the caller fail
                    // the test instead of hanging it
                    for (int i = 0; i < 20000 && m.latest_store.load() < 12; ++i)
                        std::this_thread::sleep_for(std::chrono::microseconds(500));
                    carried_on = m.latest_store.load() >= 12;
                }
            };
            {
                MixingKernel kernel{m};
                core::ReplayedEpochs<MixingKernel> loop(kernel, m.chunks());
                std::size_t first = 0;
                for (std::size_t end : k.ends) {
                    loop.run_epochs(first, end, done);
                    first = end;
                }
            }
            const std::string label = std::to_string(threads) + " threads, hold " +
                                      std::to_string(static_cast<int>(k.hold));
            std::vector<double> got = m.x[kEpochs % 3];
            got.insert(got.end(), m.s.begin(), m.s.end());
            EXPECT_EQ(got, expected) << label;
            std::vector<std::size_t> all(kEpochs);
            for (std::size_t e = 0; e < kEpochs; ++e) all[e] = e;
            EXPECT_EQ(reported, all) << label;
            EXPECT_TRUE(on_caller) << label;
            EXPECT_FALSE(m.stale_store.load()) << label;
            if (k.hold == Hold::InChunk) {
                EXPECT_TRUE(m.stall_taken.load()) << label;
                EXPECT_TRUE(m.stall_released.load()) << label;
            }
            if (k.hold == Hold::InReport) EXPECT_TRUE(carried_on) << label;
        }
}

TEST(ReplayedEpochs, LowestFailingChunkWinsAndLaterEpochsDoNotRun) {
    const std::size_t n = 2000;
    for (std::size_t threads : {1u, 3u, 8u})
        for (bool one_run : {false, true}) {
            ThreadCount tc(threads);
            Mixing m(n);
            m.fail_epoch = 5;
            m.fail_chunks = {41, 9, 30};
            MixingKernel kernel{m};
            std::size_t reached = 0;
            try {
                core::ReplayedEpochs<MixingKernel> loop(kernel, m.chunks());
                if (one_run)
                    loop.run_epochs(0, kEpochs, [&](std::size_t e) { reached = e + 1; });
                else
                    for (std::size_t e = 0; e < kEpochs; ++e, ++reached) loop.run_epoch(e);
                ADD_FAILURE() << "no exception at " << threads << " threads";
            } catch (const std::runtime_error& err) {
                EXPECT_EQ(std::string(err.what()), "chunk 9") << threads << " threads";
            }
            EXPECT_EQ(reached, 5u) << threads << " threads";
            EXPECT_EQ(m.latest_store.load(), 5u) << threads << " threads";
        }
}

TEST(ReplayedEpochs, NestedInARegionMatchesSerial) {
    const std::size_t n = 700;
    const std::vector<double> expected = serial_result(n);
    ThreadCount tc(3);
    std::vector<std::vector<double>> got(4);
    core::parallel_for(0, got.size(), [&](std::size_t k) {
        Mixing m(n);
        MixingKernel kernel{m};
        {
            core::ReplayedEpochs<MixingKernel> loop(kernel, m.chunks());
            for (std::size_t e = 0; e < kEpochs; ++e) loop.run_epoch(e);
        }
        got[k] = m.x[kEpochs % 3];
        got[k].insert(got[k].end(), m.s.begin(), m.s.end());
    });
    for (const auto& g : got) EXPECT_EQ(g, expected);
}

// With no chunks every epoch is complete as soon as it opens: a run returns
// at once, having opened and reported each of its epochs in order.
TEST(ReplayedEpochs, NoChunksReturnAtOnce) {
    struct Empty {
        struct Scratch {};
        std::vector<std::size_t> opened;
        void open(std::size_t e) { opened.push_back(e); }
        void load(std::size_t, std::size_t, Scratch&) const { ADD_FAILURE() << "no chunk to load"; }
        void compute(std::size_t, std::size_t, Scratch&) const { ADD_FAILURE() << "no chunk to compute"; }
        void store(std::size_t, std::size_t, const Scratch&) { ADD_FAILURE() << "no chunk to store"; }
    };
    for (const std::size_t threads : {1u, 3u, 8u}) {
        ThreadCount tc(threads);
        Empty kernel;
        core::ReplayedEpochs<Empty> loop(kernel, 0);
        std::vector<std::size_t> reported;
        loop.run_epochs(0, 5, [&](std::size_t e) { reported.push_back(e); });
        loop.run_epochs(5, 8, [&](std::size_t e) { reported.push_back(e); });
        loop.run_epoch(8);
        const std::vector<std::size_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(kernel.opened, all) << threads;
        EXPECT_EQ(reported, std::vector<std::size_t>(all.begin(), all.end() - 1)) << threads;
    }
}
