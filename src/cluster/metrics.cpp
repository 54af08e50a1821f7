/*
 * Computes three clustering measures from flat row-major buffers and label vectors.
 * adjusted_rand_index counts co-occurring label pairs in a hash map and derives each labelling's
 * cluster sizes from those counts. compute_silhouette maps labels to dense ids, gathers
 * per-cluster counts, vector sums and summed squared norms, and then scores every row from those
 * aggregates alone. inertia splits the rows into fixed chunks, sums point_inertia inside each
 * chunk in parallel, and adds the chunk totals in chunk order. Every parallel loop goes through
 * for_blocks, and each task writes only its own output slots.
 */
#include "cluster/metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "cluster/parallel_work.h"
#include "cluster/vector_kernels.h"
#include "core/fault.h"
#include "core/parallel.h"

namespace quorvex::cluster {

namespace {

struct PairHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const {
        // Mixes the shifted first label into a product with the second, then xor-shifts and
        // multiplies, so both labels of the pair reach the final value.
        std::uint64_t h = p.first * 0x9E3779B97F4A7C15ULL ^ (p.second + 0x632BE59BD9B4E019ULL + (p.first << 6));
        h ^= h >> 31;
        return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ULL);
    }
};

// Unordered pairs among c items, c(c-1)/2. Halving the even factor before multiplying keeps the
// product smaller than c*(c-1). For example, c = 5 takes the odd branch: 5 * (4/2) = 10.
std::uint64_t choose2(std::uint64_t c) { return c < 2 ? 0 : (c % 2 == 0 ? (c / 2) * (c - 1) : c * ((c - 1) / 2)); }

// Dense ids 0..K-1 for the distinct labels of the first n entries, in
// ascending label order.
std::vector<std::size_t> dense_ids(const std::vector<std::uint64_t>& labels, std::size_t n, std::size_t& k) {
    std::vector<std::uint64_t> distinct(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(n));
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    k = distinct.size();
    // Example: labels {7, 3, 7, 100} give distinct {3, 7, 100}, k = 3 and ids {1, 0, 1, 2}.
    std::vector<std::size_t> ids(n);
    for (std::size_t i = 0; i < n; ++i)
        ids[i] = static_cast<std::size_t>(std::lower_bound(distinct.begin(), distinct.end(), labels[i]) -
                                          distinct.begin());
    return ids;
}

constexpr std::size_t kInertiaChunk = 4096;

}  // namespace

// Let index be the sum of C(count,2) over label pairs, and let sum_a and sum_b be the sums of
// C(size,2) over each labelling's clusters. The result is (index - expected) / (max_index -
// expected), where expected = sum_a*sum_b/C(n,2).
double adjusted_rand_index(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    QV_CHECK(a.size() == b.size(), "the two labellings have different lengths (" + std::to_string(a.size()) +
                                       " and " + std::to_string(b.size()) + ")");
    const std::size_t n = a.size();
    // Returns before total = choose2(n) could be 0 and used as a divisor.
    if (n < 2) return 1.0;
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t, PairHash> pairs;
    for (std::size_t i = 0; i < n; ++i) pairs[{a[i], b[i]}] += 1;
    std::unordered_map<std::uint64_t, std::uint64_t> ta, tb;
    for (const auto& e : pairs) {
        ta[e.first.first] += e.second;
        tb[e.first.second] += e.second;
    }
    std::uint64_t index = 0, sum_a = 0, sum_b = 0;
    for (const auto& e : pairs) index += choose2(e.second);
    for (const auto& e : ta) sum_a += choose2(e.second);
    for (const auto& e : tb) sum_b += choose2(e.second);
    const std::uint64_t total = choose2(n);
    const double expected = static_cast<double>(sum_a) * static_cast<double>(sum_b) / static_cast<double>(total);
    const double max_index = (static_cast<double>(sum_a) + static_cast<double>(sum_b)) * 0.5;
    const double denominator = max_index - expected;
    // Example: a = {1,1,1} and b = {2,2,2} give index = sum_a = sum_b = total = 3. Then expected =
    // 3 and max_index = 3, so the denominator is 0. Because index equals expected, the result is
    // 1.
    if (denominator == 0.0) return expected == static_cast<double>(index) ? 1.0 : 0.0;
    return (static_cast<double>(index) - expected) / denominator;
}

// The mean squared distance from x to the members of cluster c is (n_c*|x|^2 - 2*x·S_c + Q_c)/n_c,
// where S_c is the vector sum and Q_c the summed squared norms. For its own cluster, x adds a zero
// term, so the divisor is n_f - 1.
Silhouette compute_silhouette(const std::vector<double>& data, const std::vector<std::uint64_t>& labels,
                              std::size_t d, std::size_t n) {
    QV_CHECK(labels.size() >= n, "fewer labels than rows");
    // The d == 0 test keeps the division by d defined.
    QV_CHECK(d == 0 || n <= data.size() / d, "data buffer is shorter than its shape");
    Silhouette out;
    out.scores.assign(n, 0.0);
    std::size_t K = 0;
    const std::vector<std::size_t> id = dense_ids(labels, n, K);
    QV_CHECK(K >= 2, "the silhouette needs at least two non-empty clusters (found " + std::to_string(K) + ")");
    std::vector<std::uint64_t> count(K, 0);
    std::vector<double> sum(K * d, 0.0), sq_sum(K, 0.0), norms(n);
    // Norms are computed in parallel, but the accumulation below runs sequentially in row order.
    // Sums therefore do not depend on the thread count.
    for_blocks(n, 1024, double(d), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) norms[i] = kern::dot(data.data() + i * d, data.data() + i * d, d);
    });
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t c = id[i];
        count[c] += 1;
        kern::add_assign(sum.data() + c * d, data.data() + i * d, d);
        sq_sum[c] += norms[i];
    }
    for_blocks(n, 256, double(K) * double(d), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            const std::size_t f = id[i];
            const std::uint64_t nf = count[f];
            // A lone member has no distance to its own cluster.
            if (nf < 2) {
                out.scores[i] = 0.0;
                continue;
            }
            const double* x = data.data() + i * d;
            const double xn = norms[i];
            // Mean squared distances are never negative; rounding in the
            // closed form can make them so.
            const double a = std::fmax(
                (static_cast<double>(nf) * xn - 2.0 * kern::dot(x, sum.data() + f * d, d) + sq_sum[f]) /
                    static_cast<double>(nf - 1),
                0.0);
            double b = std::numeric_limits<double>::infinity();
            for (std::size_t c = 0; c < K; ++c) {
                if (c == f || count[c] == 0) continue;
                const double nc = static_cast<double>(count[c]);
                const double v = std::fmax((nc * xn - 2.0 * kern::dot(x, sum.data() + c * d, d) + sq_sum[c]) / nc, 0.0);
                if (v < b) b = v;
            }
            // A row as close to its own cluster as to the nearest other one
            // scores 0, also when both distances are 0.
            const double m = std::fmax(a, b);
            // Example: a = 1 and b = 4 give m = 4, so the score is (4 - 1)/4 = 0.75.
            out.scores[i] = m > 0.0 ? (b - a) / m : 0.0;
        }
    });
    double total = -0.0;
    // Adds scores in row order on one thread.
    for (double s : out.scores) total += s;
    out.mean = total / static_cast<double>(n);
    return out;
}

double point_inertia(const std::vector<double>& data, const std::vector<double>& centroids,
                     const std::vector<std::uint64_t>& labels, std::size_t d, std::size_t i) {
    QV_CHECK(i < labels.size(), "a row has no label");
    const std::uint64_t c = labels[i];
    // The label must index a full d-wide row inside centroids.
    QV_CHECK(d == 0 || (c < centroids.size() / d && (c + 1) * d <= centroids.size()),
             "label " + std::to_string(c) + " has no centroid row");
    QV_CHECK((i + 1) * d <= data.size(), "row beyond the data");
    return kern::squared_euclidean(data.data() + i * d, centroids.data() + c * d, d);
}

double inertia(const std::vector<double>& data, const std::vector<double>& centroids,
               const std::vector<std::uint64_t>& labels, std::size_t d, std::size_t n) {
    QV_CHECK(labels.size() >= n, "fewer labels than rows");
    // Example: n = 10000 gives 3 chunks, [0,4096), [4096,8192) and [8192,10000). Each block starts
    // at a multiple of kInertiaChunk, so lo / kInertiaChunk is its slot in partial.
    const std::size_t n_chunks = (n + kInertiaChunk - 1) / kInertiaChunk;
    std::vector<double> partial(n_chunks, 0.0);
    for_blocks(n, kInertiaChunk, double(d), [&](std::size_t lo, std::size_t hi) {
        double s = -0.0;
        for (std::size_t i = lo; i < hi; ++i) s += point_inertia(data, centroids, labels, d, i);
        partial[lo / kInertiaChunk] = s;
    });
    double total = -0.0;
    // Chunk totals are added in chunk order, so the result does not depend on which threads summed
    // them.
    for (double p : partial) total += p;
    return total;
}

}  // namespace quorvex::cluster
