// The package's worker pool. Every parallel loop of the package goes through
// these functions; no other file names the threading runtime.
//
// The pool is work-stealing: idle workers take tasks from busy ones, spin
// briefly when they run out of work and then sleep, so short regions are
// cheap and a pool that waits costs no processor time. An outermost loop
// hands its fixed blocks out in order from a shared cursor; the calling
// thread works too and waits only for blocks another thread has taken, so
// a worker that the system keeps off a processor delays nothing it has not
// started.
//
// Rules the functions keep:
//  - an exception thrown on a worker is captured and rethrown on the calling
//    thread after the region: the one from the lowest index wins, as in a
//    serial run, and the work after a failed index is skipped;
//  - folds use fixed chunks combined in index order, so a result never
//    depends on the number of threads;
//  - a loop or join started from inside a parallel region runs in parallel
//    too (regions nest). While a task waits for its nested loop, its thread
//    may run any other task of the pool, so scratch or a lock held across a
//    nested call must not be keyed by worker_index() alone; take such
//    scratch per task. Code that holds nothing across a nested call may
//    index per-worker scratch by worker_index().
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvex::core {

// Number of workers of the pool (at least 1). Taken from the environment
// variable QUORVEX_NUM_THREADS when set to a positive integer, otherwise one
// per logical processor available to the process.
std::size_t num_threads();

// Override the pool size for this process (0 restores the default); takes
// effect for the next region.
void set_num_threads(std::size_t n);

// Index of the current worker, 0 .. num_threads() - 1; 0 outside a region.
// Two tasks on the same worker see the same index.
std::size_t worker_index();

// True while the calling thread runs inside a parallel region.
bool in_parallel_region();

namespace detail {

// Collects the first exception (by work index) thrown inside a region. Work
// after the lowest failed index is skipped; work before it still runs, so
// the exception that wins is the one a serial run would throw.
class ErrorSlot {
public:
    void capture(std::size_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_ || index < index_) {
            error_ = std::current_exception();
            index_ = index;
            first_.store(index, std::memory_order_relaxed);
        }
    }
    bool failed() const { return first_.load(std::memory_order_relaxed) != kNone; }
    // True when work starting at `index` need not run.
    bool skips(std::size_t index) const { return index > first_.load(std::memory_order_relaxed); }
    void rethrow() {
        if (error_) std::rethrow_exception(error_);
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::mutex mutex_;
    std::exception_ptr error_;
    std::size_t index_ = 0;
    std::atomic<std::size_t> first_{kNone};
};

// Runs body(task) for task in [0, n_tasks) on the pool of `threads` workers
// (the enclosing region's pool when called from a task). `body` must not
// throw (callers wrap it).
void run_tasks(std::size_t n_tasks, std::size_t threads, void (*body)(void*, std::size_t), void* ctx);

// Runs a(), b() on two workers.
void run_pair(void (*body)(void*, std::size_t), void* ctx);

struct TeamJob;

// Helpers that run `helper(ctx)` when they start, for work whose end the
// caller decides itself: a helper may start after the caller's run() has
// returned, and then runs `helper` all the same until the team is closed.
class Team {
public:
    Team(void (*helper)(void*), void* ctx);
    ~Team();  // close()
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    // Runs caller(caller_ctx) on the calling thread inside the pool of
    // `threads` workers with up to `helpers` helpers enlisted; inside a
    // region, or with no helpers, just calls it.
    void run(std::size_t threads, std::size_t helpers, void (*caller)(void*), void* caller_ctx);
    // Waits until no helper runs `helper`; helpers that start later return
    // at once.
    void close();

private:
    std::shared_ptr<TeamJob> job_;
};

}  // namespace detail

// Calls f(i) for every i in [begin, end). Iterations are handed out in blocks
// of `grain` consecutive indices.
template <class F>
void parallel_for(std::size_t begin, std::size_t end, F&& f, std::size_t grain = 1) {
    if (end <= begin) return;
    if (grain == 0) grain = 1;
    const std::size_t n = end - begin;
    const std::size_t n_tasks = (n + grain - 1) / grain;
    const std::size_t threads = num_threads();
    if (n_tasks <= 1 || threads <= 1) {
        for (std::size_t i = begin; i < end; ++i) f(i);
        return;
    }
    struct Ctx {
        std::remove_reference_t<F>* f;
        std::size_t begin, end, grain;
        detail::ErrorSlot errors;
    } ctx{&f, begin, end, grain, {}};
    detail::run_tasks(
        n_tasks, threads,
        [](void* p, std::size_t task) {
            auto* c = static_cast<Ctx*>(p);
            const std::size_t lo = c->begin + task * c->grain;
            if (c->errors.skips(lo)) return;
            const std::size_t hi = (c->end - lo < c->grain) ? c->end : lo + c->grain;
            std::size_t i = lo;
            try {
                for (; i < hi; ++i) (*c->f)(i);
            } catch (...) {
                c->errors.capture(i);
            }
        },
        &ctx);
    ctx.errors.rethrow();
}

// Calls f(chunk_index, lo, hi) for the fixed chunks [lo, hi) of size `chunk`
// (the last one shorter) that cover [0, n).
template <class F>
void parallel_chunks(std::size_t n, std::size_t chunk, F&& f) {
    if (n == 0) return;
    if (chunk == 0) chunk = 1;
    const std::size_t n_chunks = (n + chunk - 1) / chunk;
    parallel_for(
        0, n_chunks,
        [&](std::size_t c) {
            const std::size_t lo = c * chunk;
            const std::size_t hi = (n - lo < chunk) ? n : lo + chunk;
            f(c, lo, hi);
        },
        1);
}

// Maps every i in [0, n) to out[i] = f(i); `out` must be preallocated.
template <class T, class F>
void parallel_map(std::size_t n, std::vector<T>& out, F&& f, std::size_t grain = 1) {
    out.resize(n);
    parallel_for(0, n, [&](std::size_t i) { out[i] = f(i); }, grain);
}

// Folds [0, n) in fixed chunks: partial = map(lo, hi) per chunk, then
// acc = combine(acc, partial) over the chunks in index order, starting at
// `init`. The result is independent of the thread count.
template <class T, class Map, class Combine>
T parallel_fold(std::size_t n, std::size_t chunk, T init, Map&& map, Combine&& combine) {
    if (n == 0) return init;
    if (chunk == 0) chunk = 1;
    const std::size_t n_chunks = (n + chunk - 1) / chunk;
    std::vector<T> partial(n_chunks, init);
    parallel_chunks(n, chunk, [&](std::size_t c, std::size_t lo, std::size_t hi) { partial[c] = map(lo, hi); });
    T acc = std::move(init);
    for (std::size_t c = 0; c < n_chunks; ++c) acc = combine(std::move(acc), std::move(partial[c]));
    return acc;
}

// Runs a() and b(), in parallel when the pool has two or more workers; the
// exception of a() wins over that of b().
template <class A, class B>
void join(A&& a, B&& b) {
    if (num_threads() <= 1) {
        a();
        b();
        return;
    }
    struct Ctx {
        std::remove_reference_t<A>* a;
        std::remove_reference_t<B>* b;
        detail::ErrorSlot errors;
    } ctx{&a, &b, {}};
    detail::run_pair(
        [](void* p, std::size_t which) {
            auto* c = static_cast<Ctx*>(p);
            if (c->errors.skips(which)) return;
            try {
                if (which == 0)
                    (*c->a)();
                else
                    (*c->b)();
            } catch (...) {
                c->errors.capture(which);
            }
        },
        &ctx);
    ctx.errors.rethrow();
}

}  // namespace quorvex::core
