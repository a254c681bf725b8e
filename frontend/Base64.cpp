/*
 * Encodes bytes as padded Base64 and decodes Base64 text into a SecureBuffer. A decode table,
 * built at compile time, maps each character to its six-bit value. Every other character maps to a
 * sentinel. DecodableLength measures the leading run of alphabet characters. That run bounds
 * lenient decoding and is also the whole of the strict form check.
 */
#include "frontend/Base64.h"

#include <array>

namespace pellan {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kNotInAlphabet = 0xFF;

// Every entry starts as the sentinel, so only the 64 alphabet characters get values 0 to 63; "="
// stays outside the alphabet.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kNotInAlphabet);
    for (std::uint8_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

std::uint8_t Sextet(char c) {
    return kDecode[static_cast<unsigned char>(c)];
}

bool InAlphabet(char c) {
    return Sextet(c) != kNotInAlphabet;
}

// Length of the leading run of alphabet characters, where lenient decoding stops.
std::size_t DecodableLength(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && InAlphabet(text[n])) {
        ++n;
    }
    return n;
}

}  // namespace

std::string Base64Encode(const void* data, std::size_t size) {
    const auto* in = static_cast<const std::uint8_t*>(data);
    // The output length is rounded up to whole groups of four and prefilled with "=", so a partial
    // final group needs no padding writes: 4 input bytes give 8 characters, the last two left as
    // "=".
    std::string out((size + 2) / 3 * 4, kPad);
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v =
            (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        *o++ = kAlphabet[(v >> 18) & 0x3F];
        *o++ = kAlphabet[(v >> 12) & 0x3F];
        *o++ = kAlphabet[(v >> 6) & 0x3F];
        *o++ = kAlphabet[v & 0x3F];
    }
    // One leftover byte yields two characters (two "=" remain), two leftover bytes yield three
    // (one "=" remains).
    const std::size_t rest = size - i;
    if (rest != 0) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        if (rest == 2) {
            v |= std::uint32_t{in[i + 1]} << 8;
        }
        *o++ = kAlphabet[(v >> 18) & 0x3F];
        *o++ = kAlphabet[(v >> 12) & 0x3F];
        if (rest == 2) {
            *o++ = kAlphabet[(v >> 6) & 0x3F];
        }
    }
    return out;
}

SecureBuffer Base64Decode(std::string_view text) {
    const std::size_t usable = DecodableLength(text);
    const std::size_t groups = usable / 4;
    const std::size_t tail = usable % 4;
    // A lone final character holds only six bits, not a byte.
    const std::size_t tailBytes = tail > 1 ? tail - 1 : 0;
    // Example: text "QUJD=" has usable 4, so groups 1, tail 0 and 3 bytes; "QUJDRA" has usable 6,
    // so groups 1, tail 2, tailBytes 1 and 4 bytes.
    SecureBuffer out(groups * 3 + tailBytes);

    // Only the first usable characters are read, all in the alphabet, so Sextet never yields the
    // sentinel here.
    const char* in = text.data();
    std::uint8_t* o = out.data();
    for (std::size_t g = 0; g < groups; ++g, in += 4) {
        const std::uint32_t v = (std::uint32_t{Sextet(in[0])} << 18) |
                                (std::uint32_t{Sextet(in[1])} << 12) |
                                (std::uint32_t{Sextet(in[2])} << 6) | Sextet(in[3]);
        *o++ = static_cast<std::uint8_t>(v >> 16);
        *o++ = static_cast<std::uint8_t>(v >> 8);
        *o++ = static_cast<std::uint8_t>(v);
    }
    // Bits of the last sextet that do not fill a byte are dropped without being checked.
    if (tailBytes != 0) {
        std::uint32_t v =
            (std::uint32_t{Sextet(in[0])} << 18) | (std::uint32_t{Sextet(in[1])} << 12);
        if (tailBytes == 2) {
            v |= std::uint32_t{Sextet(in[2])} << 6;
        }
        *o++ = static_cast<std::uint8_t>(v >> 16);
        if (tailBytes == 2) {
            *o++ = static_cast<std::uint8_t>(v >> 8);
        }
    }
    return out;
}

bool IsValidBase64(std::string_view text) {
    // A length that is a multiple of 4 and non-empty guarantees at least four characters, so both
    // end - 1 reads below stay in range.
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    std::size_t end = text.size();
    if (text[end - 1] == kPad) {
        --end;
        if (text[end - 1] == kPad) {
            --end;
        }
    }
    // An "=" anywhere before the final two stops DecodableLength early and fails the check: "===="
    // leaves end 2, but the run length is 0.
    return DecodableLength(text.substr(0, end)) == end;
}

}  // namespace pellan
