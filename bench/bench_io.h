// Binary reading and writing, wall-clock time and peak memory of the C++
// benchmark drivers (bench/*.cpp). The R scripts write the inputs in the
// layouts each driver's header describes; these helpers read and write them.
//
//   now()                    seconds on the steady clock
//   peak_mb()                peak resident memory of the process, in MiB
//   read_vec<T>(in, n)       n values of T from an open binary stream
//   write_vec(out, v)        the values of v to an open binary stream
//   read_doubles(path)       int64 count n, then n f64 values
//   write_doubles(path, v)   the same layout
//   read_graph(dir)          <dir>/graph.bin: int32 n, int32 nnz, then nnz
//                            int32 rows, nnz int32 cols, nnz f64 weights
//                            (0-based triplets)
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "linalg/sparse_matrix.h"

namespace bench {

inline double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

template <class T>
std::vector<T> read_vec(std::ifstream& in, std::size_t n) {
    std::vector<T> v(n);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * sizeof(T)));
    return v;
}

template <class T>
void write_vec(std::ofstream& out, const std::vector<T>& v) {
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

inline std::vector<double> read_doubles(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const auto n = read_vec<std::int64_t>(in, 1);
    return read_vec<double>(in, static_cast<std::size_t>(n[0]));
}

inline void write_doubles(const std::string& path, const std::vector<double>& v) {
    std::ofstream out(path, std::ios::binary);
    write_vec(out, std::vector<std::int64_t>{static_cast<std::int64_t>(v.size())});
    write_vec(out, v);
}

inline quorvex::linalg::CooMatrix<double> read_graph(const std::string& dir) {
    std::ifstream in(dir + "/graph.bin", std::ios::binary);
    const auto head = read_vec<std::int32_t>(in, 2);
    const auto rows = read_vec<std::int32_t>(in, static_cast<std::size_t>(head[1]));
    const auto cols = read_vec<std::int32_t>(in, static_cast<std::size_t>(head[1]));
    quorvex::linalg::CooMatrix<double> coo;
    coo.n = static_cast<std::size_t>(head[0]);
    coo.rows.assign(rows.begin(), rows.end());
    coo.cols.assign(cols.begin(), cols.end());
    coo.values = read_vec<double>(in, static_cast<std::size_t>(head[1]));
    return coo;
}

}  // namespace bench
