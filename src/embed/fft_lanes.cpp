/*
 * Wraps FFTW for float and double: aligned buffers, plan handles shared through shared_ptr,
 * per-thread lanes of scratch buffers, and calls that run a plan only on buffers of the planned
 * lengths. Creating and destroying plans both take one process-wide mutex, as the FFTW planner is
 * not thread safe, while execution uses the new-array functions on each caller's own buffers. A
 * workspace starts with no lanes; ensure_fft_lanes makes one lane per thread sharing one plan set,
 * and lock_fft_lane locks the calling worker's lane, poisoning it if an exception passes through.
 */
#include "embed/fft_lanes.h"

#include <exception>
#include <new>
#include <type_traits>

#include <fftw3.h>

#include "core/fault.h"
#include "core/parallel.h"

namespace quorvex::embed {

namespace {

// One mutex serialises every plan creation and destruction, for both precisions.
std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

template <class T>
struct Fftw;

// Maps a scalar type to FFTW's allocator, deallocator and plan destructor of that precision.
template <>
struct Fftw<double> {
    using complex = fftw_complex;
    static void* malloc(std::size_t bytes) { return fftw_malloc(bytes); }
    static void free(void* p) { fftw_free(p); }
    static void destroy(void* plan) { fftw_destroy_plan(static_cast<fftw_plan>(plan)); }
};

template <>
struct Fftw<float> {
    using complex = fftwf_complex;
    static void* malloc(std::size_t bytes) { return fftwf_malloc(bytes); }
    static void free(void* p) { fftwf_free(p); }
    static void destroy(void* plan) { fftwf_destroy_plan(static_cast<fftwf_plan>(plan)); }
};

}  // namespace

// Owns one plan stored as void*, so single records the precision that picks the matching destroy
// call; in_len and out_len let the run functions reject buffers of other lengths.
struct FftPlanHandle {
    void* plan = nullptr;
    bool single = false;
    std::size_t in_len = 0, out_len = 0;  // element counts the plan was made for
    ~FftPlanHandle() {
        if (plan == nullptr) return;
        std::lock_guard<std::mutex> lock(planner_mutex());
        if (single)
            Fftw<float>::destroy(plan);
        else
            Fftw<double>::destroy(plan);
    }
};

namespace {

template <class V>
struct ScalarOf {
    using type = V;
};
// Lets buffers of complex values use the allocator of their real precision.
template <class R>
struct ScalarOf<std::complex<R>> {
    using type = R;
};

}  // namespace

template <class V>
FftBuffer<V>::FftBuffer(std::size_t n) : size_(n) {
    // The bound keeps n * sizeof(V) from overflowing; a zero-length buffer still allocates one
    // element so data_ is never null after construction, and the loop then zeroes each element.
    QV_CHECK(n <= static_cast<std::size_t>(-1) / sizeof(V) - 1, "FFT buffer size overflows");
    void* p = Fftw<typename ScalarOf<V>::type>::malloc((n == 0 ? 1 : n) * sizeof(V));
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<V*>(p);
    for (std::size_t i = 0; i < n; ++i) data_[i] = V{};
}

template <class V>
FftBuffer<V>::~FftBuffer() {
    if (data_ != nullptr) Fftw<typename ScalarOf<V>::type>::free(data_);
}

template <class V>
FftBuffer<V>& FftBuffer<V>::operator=(FftBuffer&& o) noexcept {
    if (this != &o) {
        if (data_ != nullptr) Fftw<typename ScalarOf<V>::type>::free(data_);
        data_ = o.data_;
        size_ = o.size_;
        o.data_ = nullptr;
        o.size_ = 0;
    }
    return *this;
}

template class FftBuffer<float>;
template class FftBuffer<double>;
template class FftBuffer<std::complex<float>>;
template class FftBuffer<std::complex<double>>;

namespace {

template <class T>
std::shared_ptr<FftPlanHandle> make_handle(void* plan, std::size_t in_len, std::size_t out_len) {
    // A null plan from FFTW is turned into a failure here rather than stored.
    QV_CHECK(plan != nullptr, "FFTW could not plan the transform");
    auto h = std::make_shared<FftPlanHandle>();
    h->plan = plan;
    h->single = std::is_same_v<T, float>;
    h->in_len = in_len;
    h->out_len = out_len;
    return h;
}

}  // namespace

template <class T>
FftPlans<T> fft_plans_new(std::size_t n) {
    // The length must fit an int, the type FFTW takes. The scratch buffers serve only planning;
    // later calls run the plans on other FftBuffers, which share their FFTW-aligned allocation.
    QV_CHECK(n >= 1 && n <= 0x7FFFFFFFu, "FFT length out of range");
    const std::size_t e = n / 2 + 1;
    FftBuffer<T> r(n);
    FftBuffer<std::complex<T>> c(e), a(n), b(n);
    FftPlans<T> p;
    p.n = n;
    const int len = static_cast<int>(n);
    std::lock_guard<std::mutex> lock(planner_mutex());
    if constexpr (std::is_same_v<T, double>) {
        auto* cc = reinterpret_cast<fftw_complex*>(c.data());
        auto* ca = reinterpret_cast<fftw_complex*>(a.data());
        auto* cb = reinterpret_cast<fftw_complex*>(b.data());
        p.r2c = make_handle<T>(fftw_plan_dft_r2c_1d(len, r.data(), cc, FFTW_ESTIMATE), n, e);
        p.c2r = make_handle<T>(fftw_plan_dft_c2r_1d(len, cc, r.data(), FFTW_ESTIMATE), e, n);
        p.forward = make_handle<T>(fftw_plan_dft_1d(len, ca, cb, FFTW_FORWARD, FFTW_ESTIMATE), n, n);
        p.inverse = make_handle<T>(fftw_plan_dft_1d(len, ca, cb, FFTW_BACKWARD, FFTW_ESTIMATE), n, n);
    } else {
        auto* cc = reinterpret_cast<fftwf_complex*>(c.data());
        auto* ca = reinterpret_cast<fftwf_complex*>(a.data());
        auto* cb = reinterpret_cast<fftwf_complex*>(b.data());
        p.r2c = make_handle<T>(fftwf_plan_dft_r2c_1d(len, r.data(), cc, FFTW_ESTIMATE), n, e);
        p.c2r = make_handle<T>(fftwf_plan_dft_c2r_1d(len, cc, r.data(), FFTW_ESTIMATE), e, n);
        p.forward = make_handle<T>(fftwf_plan_dft_1d(len, ca, cb, FFTW_FORWARD, FFTW_ESTIMATE), n, n);
        p.inverse = make_handle<T>(fftwf_plan_dft_1d(len, ca, cb, FFTW_BACKWARD, FFTW_ESTIMATE), n, n);
    }
    return p;
}

template <class T>
FftLane<T> fft_lane_new(std::size_t n, const FftPlans<T>& plans) {
    // Each lane gets its own buffers for every kind of transform, while copying plans only shares
    // their handles.
    QV_CHECK(plans.n == n, "the plans are of another length");
    FftLane<T> lane;
    lane.real_in = FftBuffer<T>(n);
    lane.real_out = FftBuffer<T>(n);
    lane.half_spectrum = FftBuffer<std::complex<T>>(n / 2 + 1);
    lane.col_a = FftBuffer<std::complex<T>>(n);
    lane.col_b = FftBuffer<std::complex<T>>(n);
    lane.col_c = FftBuffer<std::complex<T>>(n);
    lane.plans = plans;
    return lane;
}

template <class T>
FftLaneGuard<T>::FftLaneGuard(FftLaneSlot<T>& slot) : slot_(slot), exceptions_(std::uncaught_exceptions()) {
    slot_.mutex.lock();
    if (slot_.poisoned) {
        slot_.mutex.unlock();
        core::fail("FFT lane mutex poisoned");
    }
}

template <class T>
FftLaneGuard<T>::~FftLaneGuard() {
    // A higher count means this guard is being destroyed during unwinding, so the slot is marked
    // poisoned before it is released.
    if (std::uncaught_exceptions() > exceptions_) slot_.poisoned = true;
    slot_.mutex.unlock();
}

template <class T>
std::unique_ptr<FftLaneGuard<T>> lock_fft_lane(std::vector<std::unique_ptr<FftLaneSlot<T>>>& lanes) {
    QV_CHECK(!lanes.empty(), "no FFT lanes to lock");
    // Lane = worker index modulo the lane count, or 0 outside a parallel region; callers mapped to
    // the same lane are serialised by its mutex.
    const std::size_t i = (core::in_parallel_region() ? core::worker_index() : 0) % lanes.size();
    return std::make_unique<FftLaneGuard<T>>(*lanes[i]);
}

template <class T>
FftWorkspace<T> fft_workspace_new(std::size_t n_fft) {
    FftWorkspace<T> w;
    w.n_fft = n_fft;
    return w;
}

template <class T>
void ensure_fft_lanes(FftWorkspace<T>& workspace) {
    // Lanes are built only once, on first use: at least one lane, all sharing one plan set.
    if (!workspace.lanes.empty()) return;
    std::size_t count = core::num_threads();
    if (count == 0) count = 1;
    const FftPlans<T> plans = fft_plans_new<T>(workspace.n_fft);
    for (std::size_t i = 0; i < count; ++i) {
        auto slot = std::make_unique<FftLaneSlot<T>>();
        slot->lane = fft_lane_new<T>(workspace.n_fft, plans);
        workspace.lanes.push_back(std::move(slot));
    }
}

template <class T>
void run_r2c(const FftPlans<T>& plans, FftBuffer<T>& input, FftBuffer<std::complex<T>>& output) {
    const FftPlanHandle& h = *plans.r2c;
    QV_CHECK(input.size() == h.in_len && output.size() == h.out_len, "r2c buffer lengths fixed at lane creation");
    if constexpr (std::is_same_v<T, double>)
        fftw_execute_dft_r2c(static_cast<fftw_plan>(h.plan), input.data(),
                             reinterpret_cast<fftw_complex*>(output.data()));
    else
        fftwf_execute_dft_r2c(static_cast<fftwf_plan>(h.plan), input.data(),
                              reinterpret_cast<fftwf_complex*>(output.data()));
}

template <class T>
void run_c2r(const FftPlans<T>& plans, FftBuffer<std::complex<T>>& input, FftBuffer<T>& output) {
    QV_CHECK(input.size() > 0, "c2r input is empty");
    const FftPlanHandle& h = *plans.c2r;
    QV_CHECK(input.size() == h.in_len && output.size() == h.out_len, "c2r buffer lengths fixed at lane creation");
    // The DC bin and the last stored bin get zero imaginary parts before the inverse; for even n
    // the last is the Nyquist bin, which a real output needs real.
    input[0] = std::complex<T>(input[0].real(), T(0));
    input[input.size() - 1] = std::complex<T>(input[input.size() - 1].real(), T(0));
    if constexpr (std::is_same_v<T, double>)
        fftw_execute_dft_c2r(static_cast<fftw_plan>(h.plan), reinterpret_cast<fftw_complex*>(input.data()),
                             output.data());
    else
        fftwf_execute_dft_c2r(static_cast<fftwf_plan>(h.plan), reinterpret_cast<fftwf_complex*>(input.data()),
                              output.data());
}

template <class T>
void run_complex(const FftPlans<T>& plans, bool forward, FftBuffer<std::complex<T>>& input,
                 FftBuffer<std::complex<T>>& output) {
    // The flag picks the forward or the backward plan, and neither one normalises its output.
    const FftPlanHandle& h = forward ? *plans.forward : *plans.inverse;
    QV_CHECK(input.size() == h.in_len && output.size() == h.out_len, "complex FFT buffer lengths do not match");
    if constexpr (std::is_same_v<T, double>)
        fftw_execute_dft(static_cast<fftw_plan>(h.plan), reinterpret_cast<fftw_complex*>(input.data()),
                         reinterpret_cast<fftw_complex*>(output.data()));
    else
        fftwf_execute_dft(static_cast<fftwf_plan>(h.plan), reinterpret_cast<fftwf_complex*>(input.data()),
                          reinterpret_cast<fftwf_complex*>(output.data()));
}

#define QV_INSTANTIATE(T)                                                                                       \
    template FftPlans<T> fft_plans_new<T>(std::size_t);                                                         \
    template FftLane<T> fft_lane_new<T>(std::size_t, const FftPlans<T>&);                                       \
    template class FftLaneGuard<T>;                                                                             \
    template std::unique_ptr<FftLaneGuard<T>> lock_fft_lane<T>(std::vector<std::unique_ptr<FftLaneSlot<T>>>&);  \
    template FftWorkspace<T> fft_workspace_new<T>(std::size_t);                                                 \
    template void ensure_fft_lanes<T>(FftWorkspace<T>&);                                                        \
    template void run_r2c<T>(const FftPlans<T>&, FftBuffer<T>&, FftBuffer<std::complex<T>>&);                   \
    template void run_c2r<T>(const FftPlans<T>&, FftBuffer<std::complex<T>>&, FftBuffer<T>&);                   \
    template void run_complex<T>(const FftPlans<T>&, bool, FftBuffer<std::complex<T>>&,                        \
                                 FftBuffer<std::complex<T>>&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::embed
