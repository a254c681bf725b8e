/*
 * Fills the fixed 44-byte key derivation input from a 16-byte data key: counter, zero-padded
 * label, zero separator, the key as context and the output length.
 */
#include "engine/plugins/sealing/SealingKdfBlock.h"

#include <algorithm>
#include <string_view>

namespace pellan {

SealingKdfBlock MakeSealingKdfBlock(std::span<const std::uint8_t, 16> dataKey) noexcept {
    SealingKdfBlock block{};
    block.counter = 0x01;
    const std::string_view label = kSealingKdfLabel;
    // The label and its terminator must fit the 24-byte field; the bytes after it stay zero from
    // value initialisation.
    static_assert(sizeof(kSealingKdfLabel) <= sizeof(block.label));
    std::copy(label.begin(), label.end(), block.label.begin());
    block.separator = 0x00;
    std::copy(dataKey.begin(), dataKey.end(), block.context.begin());
    block.outputBits = {0x80, 0x00};
    return block;
}

}  // namespace pellan
