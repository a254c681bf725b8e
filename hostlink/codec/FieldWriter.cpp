/*
 * Writes message fields in order into one caller-owned buffer. Take hands out the next slice and
 * advances the position, and every put goes through it, so Written reports how many bytes have
 * been filled.
 */
#include "hostlink/codec/FieldWriter.h"

#include <algorithm>
#include <cstring>

#include "hostlink/codec/CodecError.h"

namespace Quolm::VESKA::Common {
namespace {

// Lowest byte first, for as many bytes as the slice holds: 258 written into two bytes gives 2, 1.
void PutLittleEndian(std::span<std::uint8_t> to, std::uint64_t value) {
    for (auto& byte : to) {
        byte = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

}  // namespace

std::span<std::uint8_t> FieldWriter::Take(std::size_t count) {
    // pos_ never exceeds the buffer size, so this subtraction cannot wrap; a refused field leaves
    // pos_ unchanged, but earlier fields stay written.
    if (count > out_.size() - pos_) {
        throw CodecError(CodecFault::BufferTooSmall);
    }
    const auto field = out_.subspan(pos_, count);
    pos_ += count;
    return field;
}

void FieldWriter::U8(std::uint8_t value) {
    Take(1)[0] = value;
}
void FieldWriter::U16(std::uint16_t value) {
    PutLittleEndian(Take(2), value);
}
void FieldWriter::U32(std::uint32_t value) {
    PutLittleEndian(Take(4), value);
}
void FieldWriter::U64(std::uint64_t value) {
    PutLittleEndian(Take(8), value);
}

void FieldWriter::Bytes(std::span<const std::uint8_t> bytes) {
    const auto field = Take(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(field.data(), bytes.data(), bytes.size());
    }
}

void FieldWriter::Text(std::string_view text) {
    Bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void FieldWriter::Zeros(std::size_t count) {
    std::ranges::fill(Take(count), std::uint8_t{0});
}

}  // namespace Quolm::VESKA::Common
