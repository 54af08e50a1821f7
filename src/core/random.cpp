/*
 * Holds the out-of-line parts of the engines: seeding Xoshiro256++ through SplitMix64, the ChaCha
 * block function, ChaCha12's key expansion and buffer refill, and u52. ChaCha12::next_u32 hands
 * out buffered words until index_ reaches the end, then refill fills the buffer with four
 * consecutive blocks and moves the block counter on by four.
 */
#include "core/random.h"

#include <cstring>

namespace quorvex::core {

Xoshiro256pp::Xoshiro256pp(std::uint64_t seed) {
    SplitMix64 sm(seed);
    for (auto& w : s_) w = sm.next_u64();
}

namespace {

inline std::uint32_t rotl32(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void quarter(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
    a += b;
    d = rotl32(d ^ a, 16);
    c += d;
    b = rotl32(b ^ c, 12);
    a += b;
    d = rotl32(d ^ a, 8);
    c += d;
    b = rotl32(b ^ c, 7);
}

}  // namespace

void chacha_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint64_t stream,
                  std::uint32_t* out, int double_rounds) {
    // State layout: four constant words, then the eight key words, then the counter and the stream
    // number, each split low word first.
    std::uint32_t in[16] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u,
                            key[0],      key[1],      key[2],      key[3],
                            key[4],      key[5],      key[6],      key[7],
                            static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32),
                            static_cast<std::uint32_t>(stream),  static_cast<std::uint32_t>(stream >> 32)};
    std::uint32_t x[16];
    std::memcpy(x, in, sizeof(x));
    for (int round = 0; round < double_rounds; ++round) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[1], x[5], x[9], x[13]);
        quarter(x[2], x[6], x[10], x[14]);
        quarter(x[3], x[7], x[11], x[15]);
        quarter(x[0], x[5], x[10], x[15]);
        quarter(x[1], x[6], x[11], x[12]);
        quarter(x[2], x[7], x[8], x[13]);
        quarter(x[3], x[4], x[9], x[14]);
    }
    // Adding the input back to the mixed state is the ChaCha feed-forward, which keeps the rounds
    // from being run backwards from the output.
    for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
}

ChaCha12::ChaCha12(std::uint64_t seed) {
    // PCG32 output function over an LCG, four bytes per step.
    constexpr std::uint64_t kMul = 6364136223846793005ULL;
    constexpr std::uint64_t kInc = 11634580027462260723ULL;
    std::uint64_t state = seed;
    for (auto& word : key_) {
        state = state * kMul + kInc;
        const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
        const auto rot = static_cast<unsigned>(state >> 59);
        // rot is in 0..31, and the & 31u avoids a shift by 32 when rot is 0.
        word = (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    }
}

ChaCha12::ChaCha12(const std::array<std::uint32_t, 8>& key) : key_(key) {}

void ChaCha12::refill() {
    // Block counters counter_ .. counter_ + 3 fill the 64 words; 6 double rounds make the 12
    // rounds.
    for (unsigned b = 0; b < kBufferWords / 16; ++b) chacha_block(key_, counter_ + b, 0, buffer_.data() + 16 * b, 6);
    counter_ += kBufferWords / 16;
    index_ = 0;
}

double u52(std::uint64_t z) {
    // The top 52 bits become the fraction under the exponent of 1.0, giving [1, 2); for an
    // all-ones z that is 2 - 2^-52, so the result is 1 - 2^-52.
    const std::uint64_t bits = (z >> 12) | 0x3FF0000000000000ULL;
    double d;
    std::memcpy(&d, &bits, sizeof(d));
    return d - 1.0;
}

}  // namespace quorvex::core
