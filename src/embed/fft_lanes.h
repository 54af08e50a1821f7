// Transforms of the FFT-interpolated t-SNE gradient: FFTW plans of one
// length, per-worker lanes of preallocated transform buffers (each behind
// its own mutex), and the workspace an optimiser run carries from epoch to
// epoch. Plans are made and destroyed only under one process-wide mutex
// (the FFTW planner is not thread-safe); workers only execute them.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvex::embed {

// A buffer from the FFTW allocator (the alignment the plans were made for).
template <class V>
class FftBuffer {
public:
    FftBuffer() = default;
    explicit FftBuffer(std::size_t n);
    ~FftBuffer();
    FftBuffer(const FftBuffer&) = delete;
    FftBuffer& operator=(const FftBuffer&) = delete;
    FftBuffer(FftBuffer&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr, o.size_ = 0; }
    FftBuffer& operator=(FftBuffer&& o) noexcept;
    V* data() { return data_; }
    const V* data() const { return data_; }
    std::size_t size() const { return size_; }
    V& operator[](std::size_t i) { return data_[i]; }
    const V& operator[](std::size_t i) const { return data_[i]; }

private:
    V* data_ = nullptr;
    std::size_t size_ = 0;
};

struct FftPlanHandle;  // one FFTW plan, destroyed under the planner mutex

// The four transforms of length n: r2c (n reals -> n/2 + 1 complex), c2r
// (inverse, unnormalised), forward and inverse complex (unnormalised), all
// out of place. Copies share the plans.
template <class T>
struct FftPlans {
    std::size_t n = 0;
    std::shared_ptr<FftPlanHandle> r2c, c2r, forward, inverse;
};

template <class T>
FftPlans<T> fft_plans_new(std::size_t n);

template <class T>
struct FftLane {
    FftBuffer<T> real_in, real_out;
    FftBuffer<std::complex<T>> half_spectrum, col_a, col_b, col_c;
    FftPlans<T> plans;
};

template <class T>
FftLane<T> fft_lane_new(std::size_t n, const FftPlans<T>& plans);

// A lane behind its mutex; `poisoned` is set when a holder failed.
template <class T>
struct FftLaneSlot {
    std::mutex mutex;
    bool poisoned = false;
    FftLane<T> lane;
};

// Exclusive use of one lane; marks it poisoned when destroyed during
// stack unwinding.
template <class T>
class FftLaneGuard {
public:
    explicit FftLaneGuard(FftLaneSlot<T>& slot);
    ~FftLaneGuard();
    FftLaneGuard(const FftLaneGuard&) = delete;
    FftLaneGuard& operator=(const FftLaneGuard&) = delete;
    FftLane<T>& lane() { return slot_.lane; }

private:
    FftLaneSlot<T>& slot_;
    int exceptions_;
};

// Lane of the calling worker (worker index modulo the lane count; 0 outside
// the pool), locked. "FFT lane mutex poisoned" when its holder failed.
template <class T>
std::unique_ptr<FftLaneGuard<T>> lock_fft_lane(std::vector<std::unique_ptr<FftLaneSlot<T>>>& lanes);

// A point's box and its position inside it, in box widths.
template <class T>
struct PointBox {
    std::uint64_t box_row = 0;
    std::uint64_t box_col = 0;
    T frac_x = T(0);
    T frac_y = T(0);
};

template <class T>
struct FftWorkspace {
    std::vector<std::unique_ptr<FftLaneSlot<T>>> lanes;
    std::vector<std::complex<T>> row_spectra;
    std::vector<std::complex<T>> column_results;
    std::vector<PointBox<T>> point_boxes;
    std::vector<T> x_weights, y_weights;
    std::vector<T> node_charges, node_potentials;
    std::vector<std::uint32_t> box_row_starts;
    std::vector<std::uint32_t> point_order;
    std::size_t n_fft = 0;
};

template <class T>
FftWorkspace<T> fft_workspace_new(std::size_t n_fft);

// Gives the workspace one lane per pool thread (at least 1) when it has none.
template <class T>
void ensure_fft_lanes(FftWorkspace<T>& workspace);

// Real forward transform of the plans' length; buffers must match it
// ("r2c buffer lengths fixed at lane creation").
template <class T>
void run_r2c(const FftPlans<T>& plans, FftBuffer<T>& input, FftBuffer<std::complex<T>>& output);

// Real inverse transform; the imaginary parts of the first and last input
// bins are set to 0 first ("c2r buffer lengths fixed at lane creation").
template <class T>
void run_c2r(const FftPlans<T>& plans, FftBuffer<std::complex<T>>& input, FftBuffer<T>& output);

// Complex transforms (forward or inverse) between two buffers of length n.
template <class T>
void run_complex(const FftPlans<T>& plans, bool forward, FftBuffer<std::complex<T>>& input,
                 FftBuffer<std::complex<T>>& output);

}  // namespace quorvex::embed
