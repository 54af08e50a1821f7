#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvex::core {

namespace {

struct QueuedLine {
    std::string text;
    bool error;
};

std::mutex g_mutex;
const LineSink* g_sink = nullptr;
std::thread::id g_owner;
std::vector<QueuedLine> g_queue;
std::atomic<bool> g_pending{false};

#ifdef QUORVEX_HOSTED_LINES
// Built into a host that installs its own sink at load: there is no default
// stream, and lines logged before the sink arrives wait in the queue.
constexpr bool kDefaultStreams = false;
void write_stdio(const std::string&, bool) {}
#else
constexpr bool kDefaultStreams = true;
void write_stdio(const std::string& line, bool error) {
    std::FILE* stream = error ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
#endif

// Takes the queued lines; call with g_mutex held.
std::vector<QueuedLine> take_queue() {
    std::vector<QueuedLine> lines;
    lines.swap(g_queue);
    g_pending.store(false, std::memory_order_relaxed);
    return lines;
}

void write_batch(const LineSink* sink, const std::vector<QueuedLine>& lines) {
    if (lines.empty()) return;
    for (const auto& l : lines) sink->write(l.text, l.error);
    if (sink->flush) sink->flush();
}

void write_line(const std::string& line, bool error) {
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_sink == nullptr && kDefaultStreams) {
        write_stdio(line, error);
        return;
    }
    g_queue.push_back({line, error});
    if (g_sink == nullptr || std::this_thread::get_id() != g_owner) {
        g_pending.store(true, std::memory_order_relaxed);
        return;
    }
    // on the sink's thread: the queued lines came first, then this one
    const LineSink* sink = g_sink;
    std::vector<QueuedLine> lines = take_queue();
    lock.unlock();
    write_batch(sink, lines);
}

}  // namespace

void log_line(const std::string& line) { write_line(line, false); }
void log_error_line(const std::string& line) { write_line(line, true); }

void set_line_sink(const LineSink* sink) {
    std::unique_lock<std::mutex> lock(g_mutex);
    const LineSink* old = g_sink;
    std::vector<QueuedLine> lines = take_queue();
    g_sink = sink;
    g_owner = std::this_thread::get_id();
    if (old != nullptr) {
        lock.unlock();
        write_batch(old, lines);
    } else if (sink != nullptr) {
        // lines logged before any sink was installed
        lock.unlock();
        write_batch(sink, lines);
    } else {
        for (const auto& l : lines) write_stdio(l.text, l.error);
    }
}

void drain_queued_lines() {
    if (!g_pending.load(std::memory_order_relaxed)) return;
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_sink == nullptr || std::this_thread::get_id() != g_owner) return;
    const LineSink* sink = g_sink;
    std::vector<QueuedLine> lines = take_queue();
    lock.unlock();
    write_batch(sink, lines);
}

}  // namespace quorvex::core
