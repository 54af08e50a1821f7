#include "core/sampling.h"

#include <numeric>
#include <string>

namespace quorvex::core {

namespace {

// Open-addressing map from a displaced position to the index it now holds;
// a position absent from the map still holds itself.
class DisplacedPositions {
public:
    explicit DisplacedPositions(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < 2 * count + 2) capacity *= 2;
        keys_.assign(capacity, kEmpty);
        values_.resize(capacity);
        mask_ = capacity - 1;
    }
    std::size_t get(std::size_t position) const {
        for (std::size_t s = slot(position);; s = (s + 1) & mask_) {
            if (keys_[s] == position) return values_[s];
            if (keys_[s] == kEmpty) return position;
        }
    }
    void set(std::size_t position, std::size_t value) {
        std::size_t s = slot(position);
        while (keys_[s] != position && keys_[s] != kEmpty) s = (s + 1) & mask_;
        keys_[s] = position;
        values_[s] = value;
    }

private:
    static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
    std::size_t slot(std::size_t position) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(position) * 0x9E3779B97F4A7C15ULL) >> 20) & mask_;
    }
    std::vector<std::size_t> keys_, values_;
    std::size_t mask_ = 0;
};

}  // namespace

std::vector<std::size_t> sample_distinct_indices(ChaCha12& rng, std::size_t length, std::size_t count) {
    QV_CHECK(count <= length, "cannot draw " + std::to_string(count) + " distinct indices from " +
                                  std::to_string(length));
    std::vector<std::size_t> out(count);
    if (count == 0) return out;
    if (count >= length / 16) {
        // dense pool: length is at most 16 count + 15
        std::vector<std::size_t> pool(length);
        std::iota(pool.begin(), pool.end(), std::size_t{0});
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t j = i + static_cast<std::size_t>(uniform_index(rng, length - i));
            std::swap(pool[i], pool[j]);
            out[i] = pool[i];
        }
        return out;
    }
    // Sparse pool: positions below i are never read again, so step i only
    // needs what positions i and j hold before the swap.
    DisplacedPositions moved(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t j = i + static_cast<std::size_t>(uniform_index(rng, length - i));
        const std::size_t at_i = moved.get(i);
        out[i] = moved.get(j);
        moved.set(j, at_i);
    }
    return out;
}

}  // namespace quorvex::core
