/*
 * Builds and logs a progress line only when a loop crosses into a new tenth of its total, counts
 * pairs of labels into a flat joint table with both marginals, parses a depth-normalisation name,
 * and selects the highest-valued fraction of candidate indices. The functions share no state;
 * print_progress only forwards what progress_line returns.
 */
#include "stats/small_utils.h"

#include <algorithm>
#include <cmath>

#include "core/fault.h"
#include "core/format.h"
#include "core/log.h"
#include "core/saturate.h"
#include "core/text.h"

namespace quorvex::stats {

std::optional<std::string> progress_line(std::size_t current, std::size_t previous, std::size_t total,
                                         const std::string& unit, std::chrono::nanoseconds elapsed) {
    // A zero total yields no line, which also keeps the divisions below from dividing by zero.
    if (total == 0) return std::nullopt;
    const std::size_t pct = current * 100 / total;
    const std::size_t prev_pct = previous * 100 / total;
    // Tenths are compared by integer division: with total 1000, previous 95 (9%) and current 105
    // (10%) fall in tenths 0 and 1, so a line is made; previous 105 and current 150 share tenth 1
    // and give none, unless current equals total.
    if (current != total && pct / 10 <= prev_pct / 10) return std::nullopt;
    // A negative elapsed count is clamped to zero before the conversion to unsigned.
    const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
    return "  Progress: " + std::to_string(pct) + "% (" + core::group_digits(current) + " / " +
           core::group_digits(total) + " " + unit + ", " + core::format_duration_two_decimals(ns) + ")";
}

void print_progress(std::size_t current, std::size_t previous, std::size_t total, const std::string& unit,
                    std::chrono::nanoseconds elapsed) {
    if (auto line = progress_line(current, previous, total, unit, elapsed)) core::log_line(*line);
}

void ContingencyTable::fill(const std::size_t* first, std::size_t first_len, std::size_t first_stride,
                            const std::size_t* second, std::size_t second_len, std::size_t second_stride) {
    // Every count is reset first, so one table can be filled again and again.
    std::fill(joint.begin(), joint.end(), 0);
    std::fill(a_counts.begin(), a_counts.end(), 0);
    std::fill(b_counts.begin(), b_counts.end(), 0);
    // Only the shorter sequence's length is paired; the extra labels of the longer one are
    // ignored.
    const std::size_t n = std::min(first_len, second_len);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = first[i * first_stride];
        const std::size_t b = second[i * second_stride];
        // a is checked against the number of rows and b against n_b before the flat index is
        // formed.
        QV_CHECK(a < a_counts.size() && b < n_b, "contingency table: a label is out of range");
        ++joint[a * n_b + b];
        ++a_counts[a];
        ++b_counts[b];
    }
}

std::optional<DepthNormalisation> parse_depth_normalisation(const std::string& name) {
    // Lower-casing makes the match case-insensitive; three spellings are accepted and any other
    // name gives no value.
    const std::string s = core::lower_ascii(name);
    if (s == "sequencing_depth" || s == "sequencingdepth" || s == "seq_depth") return DepthNormalisation::SequencingDepth;
    return std::nullopt;
}

namespace {

// Stable insertion sort: each entry moves left past every predecessor that
// `before` puts after it.
template <class Before>
void insertion_sort(std::vector<std::size_t>& v, Before before) {
    for (std::size_t i = 1; i < v.size(); ++i) {
        const std::size_t x = v[i];
        std::size_t j = i;
        while (j > 0 && before(x, v[j - 1])) {
            v[j] = v[j - 1];
            --j;
        }
        v[j] = x;
    }
}

}  // namespace

std::vector<std::size_t> top_fraction_indices(const std::vector<std::size_t>& indices,
                                              const std::vector<double>& values, double fraction) {
    if (indices.empty()) return {};
    for (std::size_t i : indices) QV_CHECK(i < values.size(), "top fraction: an index is beyond the values");
    std::vector<std::size_t> v = indices;
    const auto greater = [&](std::size_t a, std::size_t b) { return values[a] > values[b]; };
    // Both sorts are stable, so ties keep their input order whichever path is taken.
    if (v.size() <= 20) insertion_sort(v, greater);
    else std::stable_sort(v.begin(), v.end(), greater);
    // For 7 candidates and fraction 0.3, ceil(2.1) gives k = 3; the next line then clamps k to at
    // least 1 and at most all candidates, so a fraction of 0 still keeps one and a fraction above
    // 1 keeps all.
    std::size_t k = core::saturate_cast<std::size_t>(std::ceil(static_cast<double>(v.size()) * fraction));
    k = std::min(std::max<std::size_t>(k, 1), v.size());
    v.resize(k);
    // The kept candidates are put back in ascending index order; stability no longer matters here
    // because equal entries are the same index.
    if (v.size() <= 20) insertion_sort(v, [](std::size_t a, std::size_t b) { return a < b; });
    else std::sort(v.begin(), v.end());
    return v;
}

}  // namespace quorvex::stats
