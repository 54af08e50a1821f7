#include "core/parallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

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

// What a helper of the pool does when it starts: join the arena's current
// top-level region or team.
struct Job {
    virtual ~Job() = default;
    virtual void help() = 0;
};

// One top-level region: the tasks [0, n_tasks) are claimed in ascending
// batches from a shared cursor by the caller and by the helpers of the pool.
// The caller waits only for batches that were claimed; a helper that starts
// after the cursor has passed the end returns without touching the caller's
// context, so a worker that the system has not yet scheduled delays nothing.
// The state outlives the caller's wait through the helpers' references.
struct Region : Job {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::size_t n_tasks = 0;
    std::size_t batch = 1;
    void (*body)(void*, std::size_t) = nullptr;
    void* ctx = nullptr;
    std::atomic<bool> caller_sleeps{false};
    std::mutex mutex;
    std::condition_variable wake;

    // Claims and runs batches until none is left; true when this thread
    // finished the last task.
    bool work(bool owns_sink) {
        bool last = false;
        for (;;) {
            const std::size_t lo = next.fetch_add(batch, std::memory_order_relaxed);
            if (lo >= n_tasks) return last;
            const std::size_t hi = std::min(n_tasks, lo + batch);
            QV_TSAN_ACQUIRE(this);
            for (std::size_t t = lo; t < hi; ++t) body(ctx, t);
            QV_TSAN_RELEASE(this);
            if (owns_sink) drain_queued_lines();
            last = done.fetch_add(hi - lo, std::memory_order_seq_cst) + (hi - lo) == n_tasks;
        }
    }

    void finished_by_helper() {
        if (!caller_sleeps.load(std::memory_order_seq_cst)) return;
        std::lock_guard<std::mutex> lock(mutex);
        wake.notify_one();
    }

    void help() override {
        DepthGuard depth;
        if (work(false)) finished_by_helper();
    }

    void wait_all() {
        // a short spin, then yields, then sleep: a caller that keeps
        // spinning on a busy machine only takes time from the workers
        for (int spin = 0; spin < 1000; ++spin) {
            if (done.load(std::memory_order_acquire) == n_tasks) return;
            if (spin >= 64) std::this_thread::yield();
        }
        // The caller stores caller_sleeps and then reads done; the last
        // helper adds to done and then reads caller_sleeps. With all four
        // accesses sequentially consistent, at least one side sees the
        // other's write (a weaker read here could miss the last addition
        // while that helper misses the flag, and nobody would wake us).
        std::unique_lock<std::mutex> lock(mutex);
        caller_sleeps.store(true, std::memory_order_seq_cst);
        wake.wait(lock, [&] { return done.load(std::memory_order_seq_cst) == n_tasks; });
    }
};

// The helpers of one arena: the region they join when they start (the
// latest top-level one) and how many are queued but not started.
struct Helpers {
    std::mutex mutex;
    std::shared_ptr<Job> current;
    std::size_t pending = 0;
};

Helpers& helpers_for(const oneapi::tbb::task_arena& arena) {
    static std::mutex mutex;
    static auto* table = new std::map<const oneapi::tbb::task_arena*, std::unique_ptr<Helpers>>();
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = (*table)[&arena];
    if (!slot) slot = std::make_unique<Helpers>();
    return *slot;
}

// Makes `job` the current one of `arena`, enlists the helpers it lacks to
// have `wanted`, runs `caller` on the calling thread inside the arena and
// retires the job. Helpers still queued from earlier jobs serve this one when
// they start, so only the missing ones are enlisted: on a machine whose
// processors are taken, unstarted helpers do not pile up.
template <class Caller>
void run_job(oneapi::tbb::task_arena& arena, const std::shared_ptr<Job>& job, std::size_t wanted, Caller&& caller) {
    Helpers& pool = helpers_for(arena);
    std::size_t enlist = 0;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.current = job;
        const std::size_t pending = std::min(pool.pending, wanted);
        enlist = wanted - pending;
        pool.pending += enlist;
    }
    arena.execute([&] {
        for (std::size_t h = 0; h < enlist; ++h)
            oneapi::tbb::this_task_arena::enqueue([&pool] {
                std::shared_ptr<Job> current;
                {
                    std::lock_guard<std::mutex> lock(pool.mutex);
                    --pool.pending;
                    current = pool.current;
                }
                if (current) current->help();
            });
        caller();
    });
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.current == job) pool.current.reset();
    }
}

void run_tasks(std::size_t n_tasks, std::size_t threads, void (*body)(void*, std::size_t), void* ctx) {
    if (n_tasks == 0) return;
    if (t_depth > 0) {
        // nested: the enclosing region's workers share the tasks
        char handoff = 0;
        QV_TSAN_RELEASE(&handoff);
        oneapi::tbb::parallel_for(
            oneapi::tbb::blocked_range<std::size_t>(0, n_tasks, 1),
            [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
                DepthGuard depth;
                QV_TSAN_ACQUIRE(&handoff);
                for (std::size_t t = r.begin(); t != r.end(); ++t) body(ctx, t);
                QV_TSAN_RELEASE(&handoff);
                drain_queued_lines();
            },
            oneapi::tbb::auto_partitioner());
        QV_TSAN_ACQUIRE(&handoff);
        return;
    }
    auto region = std::make_shared<Region>();
    region->n_tasks = n_tasks;
    region->body = body;
    region->ctx = ctx;
    oneapi::tbb::task_arena& arena = arena_for(threads);
    const std::size_t slots = static_cast<std::size_t>(arena.max_concurrency());
    const std::size_t wanted = std::min(slots - 1, n_tasks - 1);
    // batches small enough to balance, large enough that the cursor is cheap
    region->batch = std::max<std::size_t>(1, n_tasks / (16 * (wanted + 1)));
    QV_TSAN_RELEASE(region.get());
    run_job(arena, region, wanted, [&] {
        {
            DepthGuard depth;
            region->work(true);
        }
        region->wait_all();
    });
    QV_TSAN_ACQUIRE(region.get());
    drain_queued_lines();
}

// A team's helpers run its function while the team is open; closing waits
// for those inside. The counter is raised before the check of `closed` and
// close() sets `closed` before reading it, so neither side misses the other.
struct TeamJob : Job {
    void (*helper)(void*) = nullptr;
    void* ctx = nullptr;
    std::atomic<bool> closed{false};
    std::atomic<std::size_t> inside{0};

    void help() override {
        inside.fetch_add(1, std::memory_order_seq_cst);
        if (!closed.load(std::memory_order_seq_cst)) {
            DepthGuard depth;
            QV_TSAN_ACQUIRE(this);
            helper(ctx);
            QV_TSAN_RELEASE(this);
        }
        inside.fetch_sub(1, std::memory_order_seq_cst);
    }
};

Team::Team(void (*helper)(void*), void* ctx) : job_(std::make_shared<TeamJob>()) {
    job_->helper = helper;
    job_->ctx = ctx;
}

Team::~Team() { close(); }

void Team::close() {
    job_->closed.store(true, std::memory_order_seq_cst);
    for (unsigned spin = 0; job_->inside.load(std::memory_order_seq_cst) != 0; ++spin) {
        if (spin < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    QV_TSAN_ACQUIRE(job_.get());
}

void Team::run(std::size_t threads, std::size_t helpers, void (*caller)(void*), void* caller_ctx) {
    if (t_depth > 0 || helpers == 0) {
        caller(caller_ctx);
        return;
    }
    oneapi::tbb::task_arena& arena = arena_for(threads);
    const std::size_t slots = static_cast<std::size_t>(arena.max_concurrency());
    QV_TSAN_RELEASE(job_.get());
    run_job(arena, job_, std::min(slots - 1, helpers), [&] {
        DepthGuard depth;
        caller(caller_ctx);
    });
    drain_queued_lines();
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
