// Pseudo-random engines: ChaCha12 (general streams), Xoshiro256++ (per-vertex
// and per-point streams) and SplitMix64 (their seeding). All are plain values;
// copying one copies its stream.
#pragma once

#include <array>
#include <cstdint>

namespace quorvex::core {

// SplitMix64: state advances by the golden-ratio increment before each output.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t state) : state_(state) {}
    std::uint64_t next_u64() {
        state_ += 0x9E3779B97F4A7C15ULL;
        return mix(state_);
    }
    // The output function on its own.
    static std::uint64_t mix(std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

// Xoshiro256++. Seeded from a 64-bit value, its four state words are the
// first four SplitMix64 outputs of that value.
class Xoshiro256pp {
public:
    explicit Xoshiro256pp(std::uint64_t seed);
    explicit Xoshiro256pp(const std::array<std::uint64_t, 4>& state) : s_(state) {}
    std::uint64_t next_u64() {
        const std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    // Upper half of a 64-bit output.
    std::uint32_t next_u32() { return static_cast<std::uint32_t>(next_u64() >> 32); }
    const std::array<std::uint64_t, 4>& state() const { return s_; }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<std::uint64_t, 4> s_;
};

// One ChaCha block (16 little-endian words) for a key, a 64-bit block counter
// and a 64-bit stream number, with `double_rounds` double rounds (6 for
// ChaCha12, 10 for ChaCha20).
void chacha_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint64_t stream,
                  std::uint32_t* out, int double_rounds);

// ChaCha with 12 rounds, 64-bit block counter and stream 0. Output is the
// keystream read as little-endian 32-bit words; a 64-bit output takes two
// consecutive words, the first as the low half.
class ChaCha12 {
public:
    // Key from a 64-bit seed through the standard PCG32-based expansion.
    explicit ChaCha12(std::uint64_t seed);
    // Key given directly (eight little-endian words).
    explicit ChaCha12(const std::array<std::uint32_t, 8>& key);

    std::uint32_t next_u32() {
        if (index_ >= kBufferWords) refill();
        return buffer_[index_++];
    }
    std::uint64_t next_u64() {
        const std::uint64_t lo = next_u32();
        const std::uint64_t hi = next_u32();
        return lo | (hi << 32);
    }

private:
    static constexpr unsigned kBufferWords = 64;  // four blocks
    void refill();
    std::array<std::uint32_t, 8> key_{};
    std::uint64_t counter_ = 0;
    std::array<std::uint32_t, kBufferWords> buffer_{};
    unsigned index_ = kBufferWords;
};

// Uniform double in [0, 1) from the top 53 bits of a 64-bit output.
inline double u53(std::uint64_t z) { return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0); }

// Uniform double in [0, 1): the top 52 bits of z as the fraction of a number
// in [1, 2), minus 1.
double u52(std::uint64_t z);

}  // namespace quorvex::core
