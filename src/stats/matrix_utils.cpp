#include "stats/matrix_utils.h"

#include <algorithm>
#include <thread>

#include "core/fault.h"

namespace quorvex::stats {

std::pair<std::vector<std::size_t>, std::vector<std::size_t>> upper_triangle_indices(std::size_t n,
                                                                                    std::size_t offset) {
    std::pair<std::vector<std::size_t>, std::vector<std::size_t>> out;
    if (offset >= n) return out;
    QV_CHECK(offset <= 1, "The offset should be 0 or 1");
    std::size_t len = 0;
    for (std::size_t i = 0; i + offset < n; ++i) len += n - (i + offset);
    out.first.reserve(len);
    out.second.reserve(len);
    for (std::size_t i = 0; i + offset < n; ++i)
        for (std::size_t j = i + offset; j < n; ++j) {
            out.first.push_back(i);
            out.second.push_back(j);
        }
    return out;
}

std::vector<std::pair<std::size_t, std::size_t>> block_ranges(std::size_t start, std::size_t count, std::size_t step,
                                                              std::size_t block, std::size_t total) {
    std::vector<std::pair<std::size_t, std::size_t>> out(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t b = start + k * step;
        out[k] = {b, std::min(b + block, total)};
    }
    return out;
}

std::vector<std::ptrdiff_t> widen_indices(const std::vector<std::int32_t>& values) {
    return std::vector<std::ptrdiff_t>(values.begin(), values.end());
}

std::size_t n_hardware_threads() {
    static const std::size_t n = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    return n;
}

}  // namespace quorvex::stats
