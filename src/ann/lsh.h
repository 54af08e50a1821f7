// Bucket tables of a locality-sensitive-hashing index: for every hash
// table, the samples grouped by their bucket code (a counting sort).
// Nothing in the package builds a full LSH index; the tables stand as
// library code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvex::ann {

// offsets: n_tables blocks of n_buckets + 1 starts (the last one is
// n_samples); members: n_tables blocks of n_samples sample numbers grouped
// by bucket, ascending within a bucket.
struct LshBucketTables {
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> members;
};

// `codes` holds the bucket of sample j in table t at j * n_tables + t.
// Broken preconditions (no sample, a code not below n_buckets, a codes list
// of the wrong length, sizes beyond 32-bit members) are internal faults.
LshBucketTables build_lsh_bucket_tables(const std::vector<std::uint32_t>& codes, std::size_t n_samples,
                                        std::size_t n_tables, std::size_t n_buckets);

// Fills table t's blocks (n_buckets + 1 offsets, n_samples members, both
// zero on entry).
void fill_lsh_bucket_table(std::size_t t, const std::vector<std::uint32_t>& codes, std::size_t n_samples,
                           std::size_t n_tables, std::size_t n_buckets, std::uint32_t* offsets,
                           std::uint32_t* members);

}  // namespace quorvex::ann
