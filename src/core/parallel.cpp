#include "core/parallel.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include "core/log.h"

// Under ThreadSanitizer this file is built without instrumentation (the
// runtime's own synchronisation is invisible to the sanitizer, and so are
// its task objects then); the hand-off of the caller's work to the workers
// and back is announced to the sanitizer instead.
#ifdef QUORVEX_TSAN_ANNOTATE
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define QV_TSAN_ACQUIRE(p) __tsan_acquire(p)
#define QV_TSAN_RELEASE(p) __tsan_release(p)
#else
#define QV_TSAN_ACQUIRE(p) ((void)(p))
#define QV_TSAN_RELEASE(p) ((void)(p))
#endif

namespace quorvex::core {

namespace {

std::atomic<std::size_t> g_override{0};

// Depth of the package's tasks on this thread's stack: above zero while the
// thread runs a task of one of our regions (a worker, or the caller that
// takes part in its own region).
thread_local std::size_t t_depth = 0;

std::size_t default_threads() {
    static const std::size_t value = [] {
        if (const char* env = std::getenv("QUORVEX_NUM_THREADS")) {
            char* end = nullptr;
            const long v = std::strtol(env, &end, 10);
            // an absurd count would only size per-worker tables absurdly
            if (end != env && v > 0) return static_cast<std::size_t>(std::min(v, 1024L));
        }
        const int n = oneapi::tbb::info::default_concurrency();
        return static_cast<std::size_t>(n > 0 ? n : 1);
    }();
    return value;
}

// One arena per pool size that was asked for. An arena holds no threads of
// its own: the workers are shared and sleep when no arena has work, so an
// arena that is no longer used costs only its bookkeeping. The arenas are
// never destroyed, so a region never races with the teardown of its arena
// and nothing runs in the runtime's own shutdown.
oneapi::tbb::task_arena& arena_for(std::size_t threads) {
    static std::mutex mutex;
    static auto* arenas = new std::map<std::size_t, std::unique_ptr<oneapi::tbb::task_arena>>();
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = (*arenas)[threads];
    if (!slot) {
        // more slots than processors would only add threads that wait for
        // one; the results are the same for every count
        const int processors = std::max(1, oneapi::tbb::info::default_concurrency());
        const int slots = static_cast<int>(std::min<std::size_t>(threads, static_cast<std::size_t>(processors)));
        slot = std::make_unique<oneapi::tbb::task_arena>(slots);
        slot->initialize();
    }
    return *slot;
}

struct DepthGuard {
    DepthGuard() { ++t_depth; }
    ~DepthGuard() { --t_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// Runs `work` inside the pool: directly when the thread already runs one of
// our tasks (the nested loop joins the enclosing one), otherwise by entering
// the arena of `threads` slots, with the calling thread taking part.
template <class Work>
void in_pool(std::size_t threads, Work&& work) {
    if (t_depth > 0) {
        work();
        return;
    }
    arena_for(threads).execute(work);
    // lines that workers logged during the region reach the sink now
    drain_queued_lines();
}

}  // namespace

std::size_t num_threads() {
    const std::size_t o = g_override.load(std::memory_order_relaxed);
    return o > 0 ? o : default_threads();
}

void set_num_threads(std::size_t n) { g_override.store(n, std::memory_order_relaxed); }

std::size_t worker_index() {
    if (t_depth == 0) return 0;
    const int index = oneapi::tbb::this_task_arena::current_thread_index();
    return index >= 0 ? static_cast<std::size_t>(index) : 0;
}

bool in_parallel_region() { return t_depth > 0; }

namespace detail {

void run_tasks(std::size_t n_tasks, std::size_t threads, void (*body)(void*, std::size_t), void* ctx) {
    if (n_tasks == 0) return;
    char handoff = 0;
    QV_TSAN_RELEASE(&handoff);
    in_pool(threads, [&] {
        // The tasks are the caller's fixed blocks; the partitioner only
        // decides which thread runs which of them, never their bounds.
        oneapi::tbb::parallel_for(
            oneapi::tbb::blocked_range<std::size_t>(0, n_tasks, 1),
            [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
                DepthGuard depth;
                QV_TSAN_ACQUIRE(&handoff);
                for (std::size_t t = r.begin(); t != r.end(); ++t) body(ctx, t);
                QV_TSAN_RELEASE(&handoff);
                // on the thread that owns the line sink (the caller of the
                // outermost region) queued lines go out between tasks, so
                // progress shows during long loops
                drain_queued_lines();
            },
            oneapi::tbb::auto_partitioner());
    });
    QV_TSAN_ACQUIRE(&handoff);
}

void run_pair(void (*body)(void*, std::size_t), void* ctx) {
    char handoff = 0;
    QV_TSAN_RELEASE(&handoff);
    auto side = [&](std::size_t which) {
        DepthGuard depth;
        QV_TSAN_ACQUIRE(&handoff);
        body(ctx, which);
        QV_TSAN_RELEASE(&handoff);
    };
    in_pool(num_threads(), [&] { oneapi::tbb::parallel_invoke([&] { side(0); }, [&] { side(1); }); });
    QV_TSAN_ACQUIRE(&handoff);
}

}  // namespace detail
}  // namespace quorvex::core
