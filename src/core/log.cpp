#include "core/log.h"

#include <cstdio>
#include <mutex>

namespace quorvex::core {

namespace {
std::mutex g_log_mutex;

void write_line(std::FILE* stream, const std::string& line) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
}  // namespace

void log_line(const std::string& line) { write_line(stdout, line); }
void log_error_line(const std::string& line) { write_line(stderr, line); }

}  // namespace quorvex::core
