/*
 * Groups samples by bucket for each hash table with a counting sort. build_lsh_bucket_tables
 * checks the sizes and zeroes both arrays, then has each table filled in its own block of offsets
 * and members, with one parallel task per table.
 */
#include "ann/lsh.h"

#include <limits>

#include "core/fault.h"
#include "core/parallel.h"

namespace quorvex::ann {

// Counts table t's codes into offsets[b + 1], prefix-sums them into bucket starts, then places the
// samples in ascending j. Example: codes 2, 0, 2 over 3 buckets count to [0, 1, 0, 2], sum to [0,
// 1, 1, 3] and give members [1, 0, 2].
void fill_lsh_bucket_table(std::size_t t, const std::vector<std::uint32_t>& codes, std::size_t n_samples,
                           std::size_t n_tables, std::size_t n_buckets, std::uint32_t* offsets,
                           std::uint32_t* members) {
    for (std::size_t j = 0; j < n_samples; ++j) {
        const std::uint32_t b = codes[j * n_tables + t];
        QV_CHECK(b < n_buckets, "LSH bucket code out of range");
        ++offsets[b + 1];
    }
    for (std::size_t b = 1; b <= n_buckets; ++b) offsets[b] += offsets[b - 1];
    // cursor holds the next free slot of each bucket, so offsets itself is left as the bucket
    // starts.
    std::vector<std::uint32_t> cursor(offsets, offsets + n_buckets);
    for (std::size_t j = 0; j < n_samples; ++j)
        members[cursor[codes[j * n_tables + t]]++] = static_cast<std::uint32_t>(j);
}

LshBucketTables build_lsh_bucket_tables(const std::vector<std::uint32_t>& codes, std::size_t n_samples,
                                        std::size_t n_tables, std::size_t n_buckets) {
    QV_CHECK(n_samples >= 1, "LSH bucket tables need at least one sample");
    QV_CHECK(n_samples <= std::numeric_limits<std::uint32_t>::max(), "LSH samples exceed 32-bit members");
    // n_buckets + 1 must not wrap, and both block sizes below must fit in size_t.
    QV_CHECK(n_buckets < std::numeric_limits<std::size_t>::max(), "LSH bucket count too large");
    QV_CHECK(n_tables == 0 || n_samples <= std::numeric_limits<std::size_t>::max() / n_tables,
             "LSH code count overflows");
    QV_CHECK(codes.size() == n_samples * n_tables, "LSH codes list has the wrong length");
    QV_CHECK(n_tables == 0 || n_buckets + 1 <= std::numeric_limits<std::size_t>::max() / n_tables,
             "LSH offsets overflow");
    LshBucketTables tables;
    tables.offsets.assign(n_tables * (n_buckets + 1), 0);
    tables.members.assign(n_tables * n_samples, 0);
    core::parallel_for(
        0, n_tables,
        [&](std::size_t t) {
            fill_lsh_bucket_table(t, codes, n_samples, n_tables, n_buckets,
                                  tables.offsets.data() + t * (n_buckets + 1),
                                  tables.members.data() + t * n_samples);
        },
        1);
    return tables;
}

}  // namespace quorvex::ann
