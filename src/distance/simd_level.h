// The instruction-set level of the distance kernels. It is decided once per
// process, on the first kernel call, from the processor's features and the
// environment variable PINDREL_SIMD (which can only lower it).
#pragma once

#include <cstdint>
#include <string>

namespace quorvex::distance {

enum class SimdLevel : std::uint8_t { Scalar = 0, Sse = 1, Avx2 = 2, Avx512 = 3 };

// "Scalar", "Sse", "Avx2", "Avx512".
const char* simd_level_name(SimdLevel level);

// The process's level; the first call probes the processor and applies
// PINDREL_SIMD (messages go to standard error), later calls only read it.
SimdLevel simd_level();

// What the processor and the operating system let run:
// AVX-512F and FMA -> Avx512; AVX2 and FMA -> Avx2; SSE4.1 -> Sse; else Scalar.
SimdLevel detect_simd_level();

// Applies the value of PINDREL_SIMD (`value` null when unset) to `detected`.
// Sets `message` to the standard-error line to print (without line feed), or
// leaves it empty when nothing is to be printed.
SimdLevel resolve_simd_level_value(SimdLevel detected, const char* value, std::string& message);

// Reads PINDREL_SIMD, prints the message if any, returns the level.
SimdLevel resolve_simd_level(SimdLevel detected);

}  // namespace quorvex::distance
