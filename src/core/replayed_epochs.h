// Epochs over fixed chunks in which a thread that the system keeps off a
// processor delays only its own chunk. A run of epochs is driven by every
// thread that takes part, the calling thread included: each claims chunks,
// computes again the chunks that were claimed but are still unfinished after
// a grace period (the first result wins), and whichever thread finds an
// epoch complete closes it and opens the next one. So neither a descheduled
// helper nor a descheduled caller holds the others up, and the helpers stay
// in the loop from one epoch to the next (spinning briefly, then sleeping)
// instead of being woken for every epoch.
//
// That is sound because a chunk's computation is a pure function of the
// epoch's read-only inputs and of the chunk's own state as it was at the
// epoch's start, and writes nothing but the chunk's own state and outputs.
// The kernel describes an epoch and a chunk by four calls:
//
//   using Scratch = ...;                               // default-constructible
//   void open(std::size_t epoch);
//       sets the epoch's inputs that depend on its index alone; called once
//       per epoch by whichever thread opens it, after every executor of
//       epoch - 2 has left; must not throw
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
// Executors can linger after their epoch closed (a descheduled thread that
// lost its chunk to a replay). Epoch e + 2 opens only once every executor of
// epoch e has left, so inputs kept in three rotating buffers (or two, for
// inputs set by open() or made by the caller just before the epoch) are never
// overwritten under a reader. settle(e) waits for that from the calling
// thread; the object's destructor waits for every executor.
//
// Results do not depend on the thread count or on which executor won. The
// exception of the lowest failing chunk of the first failing epoch is
// rethrown, as in a serial run, and no later epoch runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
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

    // Runs the epochs first .. end - 1; runs follow each other (0, 1, 2, ...
    // over all calls). done(e) is called on the calling thread for every epoch
    // e that has stored all its chunks, in order, possibly while later epochs
    // run already; a failed epoch is not reported. Returns when the last epoch
    // is complete, or rethrows the failure.
    template <class Done>
    void run_epochs(std::size_t first, std::size_t end, Done&& done) {
        if (first >= end) return;
        if (n_chunks_ == 0) {
            // nothing to compute: every epoch is complete as soon as it opens
            for (std::size_t e = first; e < end; ++e) kernel_.open(e);
            for (std::size_t e = first; e < end; ++e) done(e);
            return;
        }
        Lease lease(*this);
        if (first >= 2) settle(first - 2);
        end_.store(end, std::memory_order_seq_cst);
        closed_.store(first, std::memory_order_seq_cst);
        open(first);
        clock_.store(2 * static_cast<std::uint64_t>(first), std::memory_order_seq_cst);
        struct Call {
            ReplayedEpochs* self;
            Scratch* scratch;
            std::size_t first;
            std::remove_reference_t<Done>* done;
            std::exception_ptr report_error;
        } call{this, lease.scratch, first, &done, {}};
        auto lead = [](void* p) {
            auto* c = static_cast<Call*>(p);
            std::size_t reported = c->first;
            auto report = [&] {
                for (const std::size_t closed = c->self->closed_.load(std::memory_order_acquire); reported < closed;
                     ++reported) {
                    if (c->report_error) continue;
                    try {
                        (*c->done)(reported);
                    } catch (...) {
                        c->report_error = std::current_exception();
                    }
                }
            };
            c->self->take_part(*c->scratch, report);
            report();
        };
        const std::size_t threads = num_threads();
        if (threads <= 1 || n_chunks_ <= 1 || in_parallel_region())
            lead(&call);
        else
            team_.run(threads, std::min(threads, n_chunks_) - 1, lead, &call);
        errors_.rethrow();
        if (call.report_error) std::rethrow_exception(call.report_error);
    }

    // Runs epoch `epoch` alone.
    void run_epoch(std::size_t epoch) {
        run_epochs(epoch, epoch + 1, [](std::size_t) {});
    }

    // Waits until no executor of `epoch` is running any more; to be called
    // between runs, before epoch + 2 has started.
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
    // the clock when no run is going on; odd, like an epoch being opened
    static constexpr std::uint64_t kStopped = ~std::uint64_t{0};
    // a chunk still unfinished this many typical chunk times after its claim
    // is computed again
    static constexpr std::int64_t kGraceFactor = 2;
    static constexpr std::int64_t kMinGraceNs = 20000;
    static constexpr std::int64_t kMaxNapNs = 1000000;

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

    // A helper takes part in the run going on when it starts, if any, until
    // the run ends.
    static void help(void* p) {
        auto* self = static_cast<ReplayedEpochs*>(p);
        if (self->clock_.load(std::memory_order_seq_cst) == kStopped) return;
        try {
            Lease lease(*self);
            self->take_part(*lease.scratch, [] {});
        } catch (...) {
            // no scratch for this helper: the others do its part
        }
    }

    // The loop of every thread of a run: work on the open epoch while there
    // is work, otherwise wait for the next one; `tick` runs between steps.
    template <class Tick>
    void take_part(Scratch& scratch, Tick&& tick) {
        unsigned idle = 0;
        for (std::uint64_t last = kStopped;;) {
            tick();
            const std::uint64_t c = clock_.load(std::memory_order_seq_cst);
            if (c == kStopped) return;
            if (c != last) idle = 0;
            last = c;
            if ((c & 1) == 0 && work(static_cast<std::size_t>(c / 2), scratch))
                idle = 0;
            else
                pause(idle, c);
        }
    }

    // Claims chunks of `epoch`, or computes again a late one; false when
    // there was nothing to do. A thread counts itself in before it checks
    // the epoch again and touches a chunk, and an epoch opens only once
    // nobody is counted in two epochs before it, so an executor of epoch e is
    // either seen by the opener of e + 2 or sees that e is over. Looking for
    // work counts nobody in: a thread that is descheduled while it looks
    // holds up nothing.
    bool work(std::size_t epoch, Scratch& scratch) {
        const std::size_t p = epoch & 1;
        bool did = false;
        std::size_t late = n_chunks_;
        std::int64_t late_claim = 0;
        if (cursor_[p].load(std::memory_order_relaxed) >= n_chunks_ && !find_late(epoch, late, late_claim))
            return false;
        std::atomic<std::size_t>& active = active_[p];
        active.fetch_add(1, std::memory_order_seq_cst);
        if (clock_.load(std::memory_order_seq_cst) == 2 * static_cast<std::uint64_t>(epoch)) {
            while (cursor_[p].load(std::memory_order_relaxed) < n_chunks_) {
                const std::size_t c = cursor_[p].fetch_add(1, std::memory_order_relaxed);
                if (c >= n_chunks_) break;
                claimed_at_[p][c].store(now_ns(), std::memory_order_relaxed);
                execute(epoch, c, scratch);
                did = true;
            }
            // the claim is renewed first, so that the other threads leave
            // that chunk to this one for a while
            if (!did && late < n_chunks_) {
                did = true;
                if (claimed_at_[p][late].compare_exchange_strong(late_claim, now_ns(), std::memory_order_relaxed))
                    execute(epoch, late, scratch);
            }
        }
        active.fetch_sub(1, std::memory_order_seq_cst);
        advance();
        return did;
    }

    std::int64_t grace(std::size_t p) const {
        const std::int64_t count = time_count_[p].load(std::memory_order_relaxed);
        const std::int64_t typical = count > 0 ? time_sum_[p].load(std::memory_order_relaxed) / count
                                               : typical_ns_.load(std::memory_order_relaxed);
        return std::max(kGraceFactor * typical, kMinGraceNs);
    }

    // The chunk of `epoch` to compute again: the unfinished one whose claim
    // is the oldest, if that is older than the grace period.
    bool find_late(std::size_t epoch, std::size_t& late, std::int64_t& late_claim) const {
        const std::size_t p = epoch & 1;
        if (published_[p].load(std::memory_order_acquire) >= n_chunks_) return false;
        const std::int64_t now = now_ns();
        const std::int64_t opened = opened_at_[p].load(std::memory_order_relaxed);
        const std::uint64_t open = 2 * static_cast<std::uint64_t>(epoch);
        std::int64_t oldest = now - grace(p);
        for (std::size_t c = 0; c < n_chunks_; ++c) {
            if (status_[c].load(std::memory_order_relaxed) != open) continue;
            // a claim from an earlier epoch, or one whose time is not written
            // yet, counts from the opening
            const std::int64_t claim = claimed_at_[p][c].load(std::memory_order_relaxed);
            const std::int64_t at = std::max(claim, opened);
            if (at <= oldest) {
                oldest = at;
                late = c;
                late_claim = claim;
            }
        }
        return late < n_chunks_;
    }

    // Closes the open epoch once all its chunks are published and opens the
    // next one, once nobody works on the epoch before it any more; any thread
    // may find both true, and the compare-and-swap on the clock lets one of
    // them do it. The last to publish and the last to leave both call this,
    // so one of them sees both.
    void advance() {
        const std::uint64_t c = clock_.load(std::memory_order_seq_cst);
        if (c & 1) return;
        const std::size_t epoch = static_cast<std::size_t>(c / 2);
        const std::size_t p = epoch & 1;
        if (published_[p].load(std::memory_order_seq_cst) < n_chunks_) return;
        // a failure is captured before its chunk is published
        const bool failed = errors_.failed();
        const bool last = failed || epoch + 1 >= end_.load(std::memory_order_seq_cst);
        if (!last && active_[p ^ 1].load(std::memory_order_seq_cst) != 0) return;
        std::uint64_t expected = c;
        if (!clock_.compare_exchange_strong(expected, c + 1, std::memory_order_seq_cst)) return;
        const std::int64_t count = time_count_[p].load(std::memory_order_relaxed);
        if (count > 0) typical_ns_.store(time_sum_[p].load(std::memory_order_relaxed) / count, std::memory_order_relaxed);
        if (!failed) closed_.store(epoch + 1, std::memory_order_seq_cst);
        if (last) {
            clock_.store(kStopped, std::memory_order_seq_cst);
        } else {
            open(epoch + 1);
            clock_.store(c + 2, std::memory_order_seq_cst);
        }
        if (sleepers_.load(std::memory_order_seq_cst) != 0) {
            std::lock_guard<std::mutex> lock(sleep_mutex_);
            wake_.notify_all();
        }
    }

    // Prepares `epoch`, whose parity nobody uses any more.
    void open(std::size_t epoch) {
        const std::size_t p = epoch & 1;
        cursor_[p].store(0, std::memory_order_relaxed);
        published_[p].store(0, std::memory_order_relaxed);
        time_sum_[p].store(0, std::memory_order_relaxed);
        time_count_[p].store(0, std::memory_order_relaxed);
        opened_at_[p].store(now_ns(), std::memory_order_relaxed);
        kernel_.open(epoch);
    }

    // Nothing to do at clock value c: spin briefly, then yield, then sleep
    // until the clock moves, for about a grace period at a time, so that a
    // chunk whose executor is held up is still computed again.
    void pause(unsigned& idle, std::uint64_t c) {
        ++idle;
        if (idle <= 16) return;
        if (idle <= 80) {
            std::this_thread::yield();
            return;
        }
        const std::int64_t nap = std::min(grace(static_cast<std::size_t>(c / 2) & 1), kMaxNapNs);
        std::unique_lock<std::mutex> lock(sleep_mutex_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        if (clock_.load(std::memory_order_seq_cst) == c) wake_.wait_for(lock, std::chrono::nanoseconds(nap));
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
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
        published_[p].fetch_add(1, std::memory_order_seq_cst);
    }

    Kernel& kernel_;
    const std::size_t n_chunks_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> status_;
    // per epoch parity: when each chunk was last claimed (steady clock, ns)
    std::unique_ptr<std::atomic<std::int64_t>[]> claimed_at_[2];
    // 2e while epoch e is open, 2e + 1 while it is closed and the next one
    // is being opened, kStopped between runs
    std::atomic<std::uint64_t> clock_{kStopped};
    std::atomic<std::size_t> end_{0};
    // epochs below this one are complete
    std::atomic<std::size_t> closed_{0};
    std::atomic<std::size_t> cursor_[2]{};
    std::atomic<std::size_t> published_[2]{};
    std::atomic<std::size_t> active_[2]{};
    std::atomic<std::int64_t> time_sum_[2]{};
    std::atomic<std::int64_t> time_count_[2]{};
    std::atomic<std::int64_t> opened_at_[2]{};
    std::atomic<std::int64_t> typical_ns_{kMinGraceNs};
    detail::ErrorSlot errors_;
    std::mutex scratch_mutex_;
    std::vector<std::unique_ptr<Scratch>> scratch_;
    std::vector<Scratch*> free_;
    std::mutex sleep_mutex_;
    std::condition_variable wake_;
    std::atomic<std::size_t> sleepers_{0};
    // last, so that it is closed before anything a helper uses goes away
    detail::Team team_;
};

}  // namespace quorvex::core
