/*
 * Decides which kernel level the process uses. detect_simd_level asks the compiler's CPU-feature
 * builtins what the processor supports. resolve_simd_level_value can then lower that level to the
 * one named in PINDREL_SIMD, and simd_level stores the result in a function-local static, so
 * probing and reading the environment happen once. Before matching, the value is decoded as UTF-8,
 * trimmed of Unicode white space and lowercased. An unset, undecodable or blank value keeps the
 * detected level without a message; an unknown name, or one above the detected level, keeps it
 * with a message that resolve_simd_level prints.
 */
#include "distance/simd_level.h"

#include <cstdlib>
#include <vector>

#include "core/log.h"

namespace quorvex::distance {

// The trailing return covers a value outside the four enumerators, for example SimdLevel(7), which
// no case matches.
const char* simd_level_name(SimdLevel level) {
    switch (level) {
        case SimdLevel::Scalar: return "Scalar";
        case SimdLevel::Sse: return "Sse";
        case SimdLevel::Avx2: return "Avx2";
        case SimdLevel::Avx512: return "Avx512";
    }
    return "Scalar";
}

SimdLevel detect_simd_level() {
#if defined(__x86_64__) || defined(__i386__)
    // Fills in the feature data that __builtin_cpu_supports reads below.
    __builtin_cpu_init();
    const bool fma = __builtin_cpu_supports("fma");
    // Checks run from the highest level down, and both AVX levels also need FMA. A processor with
    // AVX2 but no FMA therefore falls through to Sse, provided it has SSE4.1.
    if (__builtin_cpu_supports("avx512f") && fma) return SimdLevel::Avx512;
    if (__builtin_cpu_supports("avx2") && fma) return SimdLevel::Avx2;
    if (__builtin_cpu_supports("sse4.1")) return SimdLevel::Sse;
#endif
    return SimdLevel::Scalar;
}

namespace {

// Decodes UTF-8 into code points; false when the bytes are not valid UTF-8.
bool decode_utf8(const std::string& s, std::vector<char32_t>& out) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        char32_t cp;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the string is rejected before any continuation byte is
        // read.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const char32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, values above U+10FFFF and surrogates; for example C0 80 decodes
        // to 0 with length 2, which is below 0x80, so it fails.
        if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.push_back(cp);
        i += len;
    }
    return true;
}

// Used only to trim the ends of the PINDREL_SIMD value; white space inside the name is kept and
// makes the name unknown.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Input comes from decode_utf8, so it is at most U+10FFFF and the four-byte branch is the longest
// needed.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

SimdLevel resolve_simd_level_value(SimdLevel detected, const char* value, std::string& message) {
    // Cleared first, so a reused string never carries text from an earlier call.
    message.clear();
    if (value == nullptr) return detected;
    std::vector<char32_t> cps;
    // Invalid UTF-8 is ignored silently, like an unset variable.
    if (!decode_utf8(value, cps)) return detected;
    std::size_t lo = 0, hi = cps.size();
    while (lo < hi && is_white_space(cps[lo])) ++lo;
    while (hi > lo && is_white_space(cps[hi - 1])) --hi;
    if (lo == hi) return detected;
    std::string name;
    for (std::size_t i = lo; i < hi; ++i) {
        char32_t c = cps[i];
        // Only ASCII A-Z is folded, so " AVX2\n" trims to "AVX2", becomes "avx2" and selects Avx2.
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        if (c == 0x212A) c = 'k';  // KELVIN SIGN
        append_utf8(name, c);
    }
    SimdLevel requested;
    if (name == "scalar") {
        requested = SimdLevel::Scalar;
    } else if (name == "sse") {
        requested = SimdLevel::Sse;
    } else if (name == "avx2") {
        requested = SimdLevel::Avx2;
    } else if (name == "avx512") {
        requested = SimdLevel::Avx512;
    } else {
        message = "PINDREL_SIMD: unknown level " + name + ", using " + simd_level_name(detected);
        return detected;
    }
    // Relies on the enum order Scalar < Sse < Avx2 < Avx512; detected Avx2 with "avx512" gives a
    // message and stays at Avx2.
    if (requested > detected) {
        message = std::string("PINDREL_SIMD: this CPU cannot run ") + simd_level_name(requested) + ", using " +
                  simd_level_name(detected);
        return detected;
    }
    return requested;
}

SimdLevel resolve_simd_level(SimdLevel detected) {
    std::string message;
    const SimdLevel level = resolve_simd_level_value(detected, std::getenv("PINDREL_SIMD"), message);
    // Prints only when the resolver set a message.
    if (!message.empty()) core::log_error_line(message);
    return level;
}

// Later calls return the cached level, so changing PINDREL_SIMD after the first call has no
// effect.
SimdLevel simd_level() {
    // A function-local static is initialised exactly once; concurrent first
    // callers wait for that initialisation to finish.
    static const SimdLevel level = resolve_simd_level(detect_simd_level());
    return level;
}

}  // namespace quorvex::distance
