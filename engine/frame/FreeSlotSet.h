#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace pellan {

// A fixed set of slot indices below Capacity that finds its lowest member in a couple of word
// scans: one bit per slot, plus a summary bit per word that says the word is not empty.
template <std::size_t Capacity>
class FreeSlotSet {
  public:
    void Add(std::size_t index) noexcept {
        words_[index / 64] |= Bit(index % 64);
        summary_[index / 64 / 64] |= Bit(index / 64 % 64);
    }

    void Erase(std::size_t index) noexcept {
        std::uint64_t& word = words_[index / 64];
        word &= ~Bit(index % 64);
        if (word == 0) {
            summary_[index / 64 / 64] &= ~Bit(index / 64 % 64);
        }
    }

    std::optional<std::size_t> Lowest() const noexcept {
        for (std::size_t s = 0; s < summary_.size(); ++s) {
            if (summary_[s] != 0) {
                const std::size_t w = s * 64 + std::countr_zero(summary_[s]);
                return w * 64 + std::countr_zero(words_[w]);
            }
        }
        return std::nullopt;
    }

  private:
    static constexpr std::uint64_t Bit(std::size_t n) { return std::uint64_t{1} << n; }
    static constexpr std::size_t kWords = (Capacity + 63) / 64;

    std::array<std::uint64_t, kWords> words_{};
    std::array<std::uint64_t, (kWords + 63) / 64> summary_{};
};

}  // namespace pellan
