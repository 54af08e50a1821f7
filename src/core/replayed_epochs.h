// Epochs over fixed chunks in which a thread that the system keeps off a
// processor delays only its own chunk: when no chunk is left to claim, the
// calling thread computes again the chunks that were claimed but are still
// unfinished after a grace period, and the first result wins.
//
// That is sound because a chunk's computation is a pure function of the
// epoch's read-only inputs and of the chunk's own state as it was at the
// epoch's start, and writes nothing but the chunk's own state and outputs.
// The kernel describes a chunk by three calls:
//
//   using Scratch = ...;                               // default-constructible
//   void load(std::size_t epoch, std::size_t chunk, Scratch& s) const;
//       copies the chunk's state into s
//   void compute(std::size_t epoch, std::size_t chunk, Scratch& s) const;
//       the epoch's work, into s only; load and compute may throw
//   void store(std::size_t epoch, std::size_t chunk, const Scratch& s);
//       copies the chunk's new state and outputs out of s; must not throw
//
// Every executor computes into a scratch of its own; the first to finish
// publishes by a compare-and-swap on the chunk's status word and only then
// stores, a loser discards its scratch. A state copied in while a winner was
// storing is detected by reading the status word again (as a sequence lock)
// and the executor then gives up before computing, so a late executor never
// computes from a torn state and never writes.
//
// Executors can linger after run_epoch() returned (a descheduled thread that
// lost its chunk to a replay). Inputs that an epoch reads therefore must stay
// unchanged until that epoch's executors have left: settle(e) waits for
// that, and run_epoch(e + 2) calls settle(e) first, so inputs kept in three
// rotating buffers (or two, for inputs made just before the epoch) need no
// further wait in practice. The object's destructor waits for every executor.
//
// Results do not depend on the thread count or on which executor won. The
// exception of the lowest failing chunk is rethrown, as in a serial run.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/parallel.h"

namespace quorvex::core {

template <class Kernel>
class ReplayedEpochs {
public:
    using Scratch = typename Kernel::Scratch;

    ReplayedEpochs(Kernel& kernel, std::size_t n_chunks)
        : kernel_(kernel),
          n_chunks_(n_chunks),
          status_(new std::atomic<std::uint64_t>[n_chunks]),
          claimed_at_{std::unique_ptr<std::atomic<std::int64_t>[]>(new std::atomic<std::int64_t>[n_chunks]),
                      std::unique_ptr<std::atomic<std::int64_t>[]>(new std::atomic<std::int64_t>[n_chunks])},
          team_(&ReplayedEpochs::help, this) {
        for (std::size_t c = 0; c < n_chunks; ++c) {
            status_[c].store(0, std::memory_order_relaxed);
            claimed_at_[0][c].store(0, std::memory_order_relaxed);
            claimed_at_[1][c].store(0, std::memory_order_relaxed);
        }
    }
    ~ReplayedEpochs() { team_.close(); }
    ReplayedEpochs(const ReplayedEpochs&) = delete;
    ReplayedEpochs& operator=(const ReplayedEpochs&) = delete;

    // Runs epoch `epoch`; epochs run as 0, 1, 2, ... Returns when every chunk
    // has stored its result.
    void run_epoch(std::size_t epoch) {
        if (epoch >= 2) settle(epoch - 2);
        const std::size_t p = epoch & 1;
        cursor_[p].store(0, std::memory_order_relaxed);
        published_[p].store(0, std::memory_order_relaxed);
        time_sum_[p].store(0, std::memory_order_relaxed);
        time_count_[p].store(0, std::memory_order_relaxed);
        current_.store(epoch, std::memory_order_seq_cst);
        const std::size_t threads = num_threads();
        if (threads <= 1 || n_chunks_ <= 1 || in_parallel_region()) {
            // nothing to replay: every executor returns before the loop does
            parallel_for(
                0, n_chunks_,
                [&](std::size_t c) {
                    Lease lease(*this);
                    execute(epoch, c, *lease.scratch);
                },
                1);
        } else {
            struct Call {
                ReplayedEpochs* self;
                std::size_t epoch;
            } call{this, epoch};
            team_.run(threads, std::min(threads, n_chunks_) - 1,
                      [](void* p) {
                          auto* c = static_cast<Call*>(p);
                          c->self->lead(c->epoch);
                      },
                      &call);
        }
        errors_.rethrow();
    }

    // Waits until no executor of `epoch` is running any more.
    void settle(std::size_t epoch) {
        const std::atomic<std::size_t>& active = active_[epoch & 1];
        for (unsigned spin = 0; active.load(std::memory_order_seq_cst) != 0; ++spin) {
            if (spin < 256)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }

private:
    static constexpr std::size_t kNoEpoch = static_cast<std::size_t>(-1);
    // a chunk still unfinished this many typical chunk times after its claim
    // is computed again
    static constexpr std::int64_t kGraceFactor = 2;
    static constexpr std::int64_t kMinGraceNs = 20000;

    // A scratch taken for the whole stay of one executor.
    struct Lease {
        explicit Lease(ReplayedEpochs& o) : owner(o) {
            std::lock_guard<std::mutex> lock(owner.scratch_mutex_);
            if (owner.free_.empty()) {
                owner.scratch_.push_back(std::make_unique<Scratch>());
                scratch = owner.scratch_.back().get();
            } else {
                scratch = owner.free_.back();
                owner.free_.pop_back();
            }
        }
        ~Lease() {
            std::lock_guard<std::mutex> lock(owner.scratch_mutex_);
            owner.free_.push_back(scratch);
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ReplayedEpochs& owner;
        Scratch* scratch = nullptr;
    };

    static std::int64_t now_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // A helper joins the epoch that runs when it starts, if any. It counts
    // itself in before it checks the epoch again, and run_epoch(e + 2) moves
    // the epoch on before it waits for that count, so a helper of epoch e is
    // either seen by that wait or sees that e is over.
    static void help(void* p) {
        auto* self = static_cast<ReplayedEpochs*>(p);
        const std::size_t epoch = self->current_.load(std::memory_order_seq_cst);
        if (epoch == kNoEpoch) return;
        std::atomic<std::size_t>& active = self->active_[epoch & 1];
        active.fetch_add(1, std::memory_order_seq_cst);
        if (self->current_.load(std::memory_order_seq_cst) == epoch) {
            try {
                Lease lease(*self);
                self->claim_all(epoch, *lease.scratch);
            } catch (...) {
                // no scratch for this helper: the others and the caller do
                // its part
            }
        }
        active.fetch_sub(1, std::memory_order_seq_cst);
    }

    void claim_all(std::size_t epoch, Scratch& scratch) {
        const std::size_t p = epoch & 1;
        for (;;) {
            const std::size_t c = cursor_[p].fetch_add(1, std::memory_order_relaxed);
            if (c >= n_chunks_) return;
            claimed_at_[p][c].store(now_ns(), std::memory_order_relaxed);
            execute(epoch, c, scratch);
        }
    }

    // The calling thread: claims chunks like a helper, then computes again
    // the chunks whose executor is late, until every chunk is published.
    void lead(std::size_t epoch) {
        const std::size_t p = epoch & 1;
        // a claim whose time is not written yet counts from here
        const std::int64_t begun = now_ns();
        Lease lease(*this);
        claim_all(epoch, *lease.scratch);
        const std::uint64_t open = 2 * static_cast<std::uint64_t>(epoch);
        for (unsigned idle = 0; published_[p].load(std::memory_order_acquire) < n_chunks_;) {
            const std::int64_t count = time_count_[p].load(std::memory_order_relaxed);
            const std::int64_t typical =
                count > 0 ? time_sum_[p].load(std::memory_order_relaxed) / count : typical_ns_;
            const std::int64_t grace = std::max(kGraceFactor * typical, kMinGraceNs);
            const std::int64_t now = now_ns();
            std::size_t late = n_chunks_;
            std::int64_t oldest = now - grace;
            for (std::size_t c = 0; c < n_chunks_; ++c) {
                if (status_[c].load(std::memory_order_relaxed) != open) continue;
                const std::int64_t at = std::max(claimed_at_[p][c].load(std::memory_order_relaxed), begun);
                if (at <= oldest) {
                    oldest = at;
                    late = c;
                }
            }
            if (late < n_chunks_) {
                claimed_at_[p][late].store(now, std::memory_order_relaxed);
                execute(epoch, late, *lease.scratch);
                idle = 0;
            } else if (++idle > 16) {
                std::this_thread::yield();
            }
        }
        const std::int64_t count = time_count_[p].load(std::memory_order_relaxed);
        if (count > 0) typical_ns_ = time_sum_[p].load(std::memory_order_relaxed) / count;
    }

    // One attempt at chunk c of `epoch`. Status 2e: open in epoch e; 2e + 1:
    // being stored; 2e + 2: published (open in epoch e + 1).
    void execute(std::size_t epoch, std::size_t c, Scratch& scratch) {
        const std::size_t p = epoch & 1;
        const std::uint64_t open = 2 * static_cast<std::uint64_t>(epoch);
        std::atomic<std::uint64_t>& status = status_[c];
        if (status.load(std::memory_order_acquire) != open) return;
        if (errors_.skips(c)) {
            // the epoch fails anyway: count the chunk as done
            std::uint64_t expected = open;
            if (status.compare_exchange_strong(expected, open + 1, std::memory_order_acq_rel)) publish(p, c, open);
            return;
        }
        const std::int64_t start = now_ns();
        try {
            kernel_.load(epoch, c, scratch);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (status.load(std::memory_order_relaxed) != open) return;
            kernel_.compute(epoch, c, scratch);
        } catch (...) {
            std::uint64_t expected = open;
            if (status.compare_exchange_strong(expected, open + 1, std::memory_order_acq_rel)) {
                errors_.capture(c);
                publish(p, c, open);
            }
            return;
        }
        std::uint64_t expected = open;
        if (!status.compare_exchange_strong(expected, open + 1, std::memory_order_acq_rel)) return;
        kernel_.store(epoch, c, scratch);
        time_sum_[p].fetch_add(now_ns() - start, std::memory_order_relaxed);
        time_count_[p].fetch_add(1, std::memory_order_relaxed);
        publish(p, c, open);
    }

    void publish(std::size_t p, std::size_t c, std::uint64_t open) {
        status_[c].store(open + 2, std::memory_order_release);
        published_[p].fetch_add(1, std::memory_order_acq_rel);
    }

    Kernel& kernel_;
    const std::size_t n_chunks_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> status_;
    // per epoch parity: when each chunk was last claimed (steady clock, ns)
    std::unique_ptr<std::atomic<std::int64_t>[]> claimed_at_[2];
    std::atomic<std::size_t> cursor_[2]{};
    std::atomic<std::size_t> published_[2]{};
    std::atomic<std::size_t> active_[2]{};
    std::atomic<std::int64_t> time_sum_[2]{};
    std::atomic<std::int64_t> time_count_[2]{};
    std::atomic<std::size_t> current_{kNoEpoch};
    std::int64_t typical_ns_ = kMinGraceNs;
    detail::ErrorSlot errors_;
    std::mutex scratch_mutex_;
    std::vector<std::unique_ptr<Scratch>> scratch_;
    std::vector<Scratch*> free_;
    // last, so that it is closed before anything a helper uses goes away
    detail::Team team_;
};

}  // namespace quorvex::core
