// The epochs of the edge-centred Adam optimisers. Each epoch computes one
// gradient per vertex from the positions of the previous epoch and moves
// every vertex with a due edge by an Adam step. The vertices are split into
// fixed chunks that run as replayable epochs (core/replayed_epochs.h): a
// chunk's state (its Adam moments, its vertices' generators and its records'
// sampling schedule) is copied into an executor's scratch, worked on there
// and copied back by the executor that finishes first, so a thread that the
// system keeps off a processor holds up nobody.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "core/random.h"
#include "core/replayed_epochs.h"
#include "embed/edge_incidence.h"
#include "embed/vertex_rng.h"

namespace quorvex::embed {

// The sampling schedule of one chunk's records as an executor works on it:
// its own copy of the two times that change, the fixed periods read in place.
template <class T>
struct ScheduleSlice {
    const T* epochs_per_sample = nullptr;
    const T* epochs_per_negative_sample = nullptr;
    std::vector<T> epoch_of_next_sample;
    std::vector<T> epoch_of_next_negative_sample;

    std::size_t negative_samples(std::size_t k, T t) const {
        return negative_sample_count(epoch_of_next_negative_sample[k], epochs_per_negative_sample[k], t);
    }
    void advance(std::size_t k) { epoch_of_next_sample[k] += epochs_per_sample[k]; }
    void advance_negative(std::size_t k, std::size_t n_neg) {
        epoch_of_next_negative_sample[k] =
            static_cast<T>(n_neg) * epochs_per_negative_sample[k] + epoch_of_next_negative_sample[k];
    }
};

inline void prefetch_row(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// The due records of one vertex, taken in batches: a first pass advances the
// schedule of the next due records, draws their negative samples (in the
// order the serial walk would) and prefetches every position that the
// gradient will read; a second pass then computes in record order. At most
// kSamples samples are held: a record with more draws them while it is
// computed, as the last record of its batch.
struct DueBatch {
    static constexpr std::size_t kSamples = 256;
    struct Entry {
        std::size_t record;
        std::size_t n_neg;
        std::size_t samples_end;  // end of its samples in `samples`
        bool draws;               // it takes negative samples
        bool drawn;               // ... and they are in `samples`
    };
    std::vector<Entry> entries;
    std::vector<std::size_t> samples;

    // Fills the batch from record s on (s < end) and returns the record to
    // continue from. `draws(record)` tells whether a record samples negatives.
    template <class T, class Draws>
    std::size_t fill(std::size_t s, std::size_t end, const IncidenceLists& lists, ScheduleSlice<T>& due,
                     std::size_t first, T clock, core::Xoshiro256pp& rng, std::size_t n, const T* pos,
                     std::size_t n_dim, Draws draws) {
        entries.clear();
        samples.clear();
        for (; s < end; ++s) {
            if (due.epoch_of_next_sample[s - first] > clock) continue;
            const EdgeIncidence& inc = lists.records[s];
            prefetch_row(pos + inc.other * n_dim);
            const std::size_t n_neg = take_due(due, s - first, clock);
            const bool d = draws(inc);
            if (d && n_neg > kSamples - samples.size()) {
                entries.push_back(Entry{s, n_neg, samples.size(), true, false});
                return s + 1;
            }
            if (d)
                for (std::size_t r = 0; r < n_neg; ++r) {
                    const std::size_t k = uniform_index(rng, n);
                    prefetch_row(pos + k * n_dim);
                    samples.push_back(k);
                }
            entries.push_back(Entry{s, n_neg, samples.size(), d, d});
            if (samples.size() == kSamples) return s + 1;
        }
        return s;
    }

    // Walks the due records [s, end) of one vertex batch by batch: for each
    // due record in order attract(record), then negative(k) for each of its
    // negative samples in draw order. Returns whether any record was due.
    template <class T, class Draws, class Attract, class Negative>
    bool walk(std::size_t s, std::size_t end, const IncidenceLists& lists, ScheduleSlice<T>& due, std::size_t first,
              T clock, core::Xoshiro256pp& rng, std::size_t n, const T* pos, std::size_t n_dim, Draws draws,
              Attract attract, Negative negative) {
        bool any = false;
        while (s < end) {
            s = fill(s, end, lists, due, first, clock, rng, n, pos, n_dim, draws);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                any = true;
                attract(entries[i].record);
                for_each_sample(i, rng, n, negative);
            }
        }
        return any;
    }

    // Calls negative(k) for each negative sample of entry i, in draw order.
    template <class Negative>
    void for_each_sample(std::size_t i, core::Xoshiro256pp& rng, std::size_t n, Negative negative) const {
        const Entry& e = entries[i];
        if (!e.draws) return;
        if (e.drawn) {
            const std::size_t b = i == 0 ? 0 : entries[i - 1].samples_end;
            for (std::size_t j = b; j < e.samples_end; ++j) negative(samples[j]);
        } else {
            for (std::size_t r = 0; r < e.n_neg; ++r) negative(uniform_index(rng, n));
        }
    }
};

// gather(epoch, v, g, y, due, first, rng, batch) accumulates the gradient of vertex
// v into g (n_dim zeros on entry) from the positions `y` of the epoch and
// returns whether any edge of v was due. Record s of v is record s - first of
// `due` (a ScheduleSlice), and `rng` is v's generator; gather advances both,
// and may use `batch` (a DueBatch) as its workspace. It must read
// nothing else that changes between epochs, except inputs that the caller
// keeps per epoch parity and rewrites only after settle(epoch - 2).
template <class T, class Gather>
class AdamEpochs {
public:
    struct Scratch {
        ScheduleSlice<T> due;
        std::vector<core::Xoshiro256pp> rngs;
        std::vector<T> m1, m2, next, grad;
        DueBatch batch;
    };

    // `y` holds the n rows of n_dim starting positions back to back, `due`
    // the schedule of every record of `lists`, `rngs` one generator a vertex.
    AdamEpochs(std::size_t n_dim, std::vector<T> y, const IncidenceLists& lists, EdgeSchedule<T> due,
               std::vector<core::Xoshiro256pp> rngs, T beta1, T beta2, Gather gather)
        : n_(rngs.size()),
          n_dim_(n_dim),
          chunk_(chunk_size(rngs.size())),
          lists_(lists),
          due_(std::move(due)),
          rngs_(std::move(rngs)),
          m1_(y.size(), T(0)),
          m2_(y.size(), T(0)),
          beta1_(beta1),
          beta2_(beta2),
          gather_(std::move(gather)),
          loop_(*this, (n_ + chunk_ - 1) / chunk_) {
        positions_[0] = std::move(y);
        positions_[1].resize(positions_[0].size());
        positions_[2].resize(positions_[0].size());
    }

    // Positions that epoch `epoch` starts from (after it: those of epoch + 1).
    const std::vector<T>& positions(std::size_t epoch) const { return positions_[epoch % 3]; }

    // Waits until no executor of `epoch` reads its inputs any more.
    void settle(std::size_t epoch) { loop_.settle(epoch); }

    // Epochs first .. end - 1 (runs follow each other from epoch 0): epoch e
    // takes the learning rate rate[e] and the Adam bias factors scale[e] and
    // offset[e] (the tables must outlive the run); done(e) is called on this
    // thread for every finished epoch, in order, while later ones may run.
    template <class Done>
    void run(std::size_t first, std::size_t end, const T* rate, const T* scale, const T* offset, Done&& done) {
        tables_ = Tables{rate, scale, offset};
        loop_.run_epochs(first, end, done);
    }

    // The kernel of the replayed epochs: epoch `epoch` begins, on any thread.
    void open(std::size_t epoch) {
        step_[epoch & 1] = Step{tables_.rate[epoch], tables_.scale[epoch], tables_.offset[epoch]};
    }

    void load(std::size_t, std::size_t c, Scratch& s) const {
        const auto [lo, hi] = range(c);
        const std::size_t r0 = lists_.offsets[lo], r1 = lists_.offsets[hi];
        auto part = [](const std::vector<T>& from, std::size_t a, std::size_t b, std::vector<T>& to) {
            to.assign(from.begin() + static_cast<std::ptrdiff_t>(a), from.begin() + static_cast<std::ptrdiff_t>(b));
        };
        // the periods never change: read in place
        s.due.epochs_per_sample = due_.epochs_per_sample.data() + r0;
        s.due.epochs_per_negative_sample = due_.epochs_per_negative_sample.data() + r0;
        part(due_.epoch_of_next_sample, r0, r1, s.due.epoch_of_next_sample);
        part(due_.epoch_of_next_negative_sample, r0, r1, s.due.epoch_of_next_negative_sample);
        s.rngs.assign(rngs_.begin() + static_cast<std::ptrdiff_t>(lo), rngs_.begin() + static_cast<std::ptrdiff_t>(hi));
        part(m1_, lo * n_dim_, hi * n_dim_, s.m1);
        part(m2_, lo * n_dim_, hi * n_dim_, s.m2);
    }

    void compute(std::size_t epoch, std::size_t c, Scratch& s) const {
        const auto [lo, hi] = range(c);
        const Step& step = step_[epoch & 1];
        const T* y = positions_[epoch % 3].data();
        const T one_m_beta1 = T(1) - beta1_, one_m_beta2 = T(1) - beta2_;
        const std::size_t first = lists_.offsets[lo];
        s.next.resize((hi - lo) * n_dim_);
        s.grad.resize(n_dim_);
        T* g = s.grad.data();
        for (std::size_t v = lo; v < hi; ++v) {
            const std::size_t base = (v - lo) * n_dim_;
            const T* yv = y + v * n_dim_;
            std::fill(g, g + n_dim_, T(0));
            if (!gather_(epoch, v, g, y, s.due, first, s.rngs[v - lo], s.batch)) {
                std::copy(yv, yv + n_dim_, s.next.begin() + static_cast<std::ptrdiff_t>(base));
                continue;
            }
            for (std::size_t d = 0; d < n_dim_; ++d) {
                const std::size_t idx = base + d;
                const T gd = g[d];
                s.m1[idx] = s.m1[idx] + (gd - s.m1[idx]) * one_m_beta1;
                s.m2[idx] = s.m2[idx] + (gd * gd - s.m2[idx]) * one_m_beta2;
                s.next[idx] = yv[d] + step.rate * step.scale * s.m1[idx] / (std::sqrt(s.m2[idx]) + step.offset);
            }
        }
    }

    void store(std::size_t epoch, std::size_t c, const Scratch& s) {
        const auto [lo, hi] = range(c);
        const std::size_t r0 = lists_.offsets[lo];
        auto put = [](const std::vector<T>& from, std::vector<T>& to, std::size_t at) {
            std::copy(from.begin(), from.end(), to.begin() + static_cast<std::ptrdiff_t>(at));
        };
        put(s.due.epoch_of_next_sample, due_.epoch_of_next_sample, r0);
        put(s.due.epoch_of_next_negative_sample, due_.epoch_of_next_negative_sample, r0);
        std::copy(s.rngs.begin(), s.rngs.end(), rngs_.begin() + static_cast<std::ptrdiff_t>(lo));
        put(s.m1, m1_, lo * n_dim_);
        put(s.m2, m2_, lo * n_dim_);
        put(s.next, positions_[(epoch + 1) % 3], lo * n_dim_);
    }

private:
    struct Step {
        T rate = T(0), scale = T(0), offset = T(0);
    };
    struct Tables {
        const T *rate = nullptr, *scale = nullptr, *offset = nullptr;
    };

    // Small chunks, so that a late one is cheap to compute again and a
    // chunk's scratch stays in cache on large graphs; the result does not
    // depend on the size.
    static std::size_t chunk_size(std::size_t n) {
        const std::size_t target = 32 * std::max<std::size_t>(core::num_threads(), 1);
        return std::clamp<std::size_t>((n + target - 1) / target, 64, 512);
    }

    std::pair<std::size_t, std::size_t> range(std::size_t c) const {
        const std::size_t lo = c * chunk_;
        return {lo, std::min(n_, lo + chunk_)};
    }

    const std::size_t n_, n_dim_, chunk_;
    const IncidenceLists& lists_;
    EdgeSchedule<T> due_;
    std::vector<core::Xoshiro256pp> rngs_;
    std::vector<T> m1_, m2_;
    // epoch e reads positions_[e % 3] and writes positions_[(e + 1) % 3]
    std::vector<T> positions_[3];
    Step step_[2];
    Tables tables_;
    const T beta1_, beta2_;
    Gather gather_;
    // last: its destructor waits for the executors that use the members above
    core::ReplayedEpochs<AdamEpochs> loop_;
};

}  // namespace quorvex::embed
