#include "core/parallel.h"

#include <cstdlib>
#include <string>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace quorvex::core {

namespace {

std::atomic<std::size_t> g_override{0};

std::size_t default_threads() {
    static const std::size_t value = [] {
        if (const char* env = std::getenv("QUORVEX_NUM_THREADS")) {
            char* end = nullptr;
            const long v = std::strtol(env, &end, 10);
            if (end != env && v > 0) return static_cast<std::size_t>(v);
        }
#ifdef _OPENMP
        const int n = omp_get_max_threads();
        return static_cast<std::size_t>(n > 0 ? n : 1);
#else
        return std::size_t{1};
#endif
    }();
    return value;
}

}  // namespace

std::size_t num_threads() {
    const std::size_t o = g_override.load(std::memory_order_relaxed);
    return o > 0 ? o : default_threads();
}

void set_num_threads(std::size_t n) { g_override.store(n, std::memory_order_relaxed); }

std::size_t worker_index() {
#ifdef _OPENMP
    return static_cast<std::size_t>(omp_get_thread_num());
#else
    return 0;
#endif
}

bool in_parallel_region() {
#ifdef _OPENMP
    return omp_in_parallel() != 0;
#else
    return false;
#endif
}

namespace detail {

void run_tasks(std::size_t n_tasks, std::size_t threads, void (*body)(void*, std::size_t), void* ctx) {
    if (threads > n_tasks) threads = n_tasks;
#ifdef _OPENMP
    const long long n = static_cast<long long>(n_tasks);
#pragma omp parallel for schedule(dynamic, 1) num_threads(static_cast<int>(threads))
    for (long long t = 0; t < n; ++t) body(ctx, static_cast<std::size_t>(t));
#else
    (void)threads;
    for (std::size_t t = 0; t < n_tasks; ++t) body(ctx, t);
#endif
}

void run_pair(void (*body)(void*, std::size_t), void* ctx) {
#ifdef _OPENMP
#pragma omp parallel for schedule(static, 1) num_threads(2)
    for (int t = 0; t < 2; ++t) body(ctx, static_cast<std::size_t>(t));
#else
    body(ctx, 0);
    body(ctx, 1);
#endif
}

}  // namespace detail
}  // namespace quorvex::core
