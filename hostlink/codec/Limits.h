#pragma once

#include <cstdint>
#include <string_view>

namespace Quolm::VESKA::Common {

// Widths of the host protocol's length fields. Writers refuse anything a field cannot express
// rather than write a truncated length, which would shift every later field for the reader.
inline constexpr std::uint64_t kMaxAddressLength = 0xFFFF;
inline constexpr std::uint64_t kMaxSocketAddressLength = 0xFF;
inline constexpr std::uint64_t kMax16BitLength = 0xFFFF;
inline constexpr std::uint64_t kMax32BitLength = 0xFFFFFFFF;
// The token length's top bit is reserved by the host.
inline constexpr std::uint64_t kMaxRevokedTokenLength = 0x7FFF;
// A frame announces its message in 32 bits; anything longer could not be delimited on the pipe.
inline constexpr std::uint64_t kMaxMessageLength = 0xFFFFFFFF;

// Destination first, then source: a caller that gets both wrong hears about the destination.
void CheckAddressLengths(std::string_view destination, std::string_view source);
void CheckSocketAddressLength(std::string_view socketAddress);
void CheckRevokedTokenLength(std::string_view token);
// Fields whose only limit is their length field; refused as "buffer too small".
void CheckFits16(std::uint64_t length);
void CheckFits32(std::uint64_t length);
// Returns the total unchanged when a frame can carry it.
std::uint64_t CheckMessageLength(std::uint64_t total);

}  // namespace Quolm::VESKA::Common
