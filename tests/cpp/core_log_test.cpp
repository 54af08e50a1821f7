// Lines logged on worker threads reach an installed sink on its own thread,
// in order and exactly once.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/parallel.h"

namespace core = quorvex::core;

namespace {

std::vector<std::string> g_written;
std::thread::id g_sink_thread;
bool g_wrong_thread = false;

void record(const std::string& line, bool error) {
    if (std::this_thread::get_id() != g_sink_thread) g_wrong_thread = true;
    g_written.push_back((error ? "E " : "O ") + line);
}

const core::LineSink kRecorder{record, nullptr};

struct RecorderInstalled {
    RecorderInstalled() {
        g_written.clear();
        g_wrong_thread = false;
        g_sink_thread = std::this_thread::get_id();
        core::set_line_sink(&kRecorder);
    }
    ~RecorderInstalled() {
        core::set_line_sink(nullptr);
        core::set_num_threads(0);
    }
};

}  // namespace

TEST(LineSink, WorkerLinesKeepTheirOrderAndNoneIsLostWhenAWorkerThrows) {
    RecorderInstalled recorder;
    core::log_line("before");
    for (std::size_t threads : {1, 8}) {
        core::set_num_threads(threads);
        g_written.clear();
        EXPECT_THROW(core::parallel_for(0, 8,
                                        [](std::size_t w) {
                                            for (int j = 0; j < 200; ++j) {
                                                if (w == 5 && j == 100) throw std::runtime_error("worker 5");
                                                core::log_line(std::to_string(w) + " " + std::to_string(j));
                                                if (j % 50 == 0) core::log_error_line("warn " + std::to_string(w));
                                            }
                                        }),
                     std::runtime_error);
        // every line of the region is out once the region has ended
        std::map<int, int> next;
        std::size_t lines = 0, warnings = 0;
        for (const auto& l : g_written) {
            if (l.rfind("E warn ", 0) == 0) {
                ++warnings;
                continue;
            }
            int w = -1, j = -1;
            ASSERT_EQ(std::sscanf(l.c_str(), "O %d %d", &w, &j), 2) << l;
            ASSERT_EQ(j, next[w]) << "worker " << w << " out of order at " << threads << " threads";
            ++next[w];
            ++lines;
        }
        // tasks before the failing one run whole, the failing one up to its
        // throw; those after it run whole or not at all
        for (int w = 0; w < 8; ++w) {
            if (w < 5) EXPECT_EQ(next[w], 200) << w;
            else if (w == 5) EXPECT_EQ(next[w], 100);
            else EXPECT_TRUE(next[w] == 0 || next[w] == 200) << w << ": " << next[w];
        }
        EXPECT_EQ(warnings, (lines - 100) / 200 * 4 + 2) << threads << " threads";
    }
    // a line of the sink's own thread is written at once
    g_written.clear();
    core::log_line("after");
    EXPECT_EQ(g_written, std::vector<std::string>{"O after"});
    EXPECT_FALSE(g_wrong_thread);
}
