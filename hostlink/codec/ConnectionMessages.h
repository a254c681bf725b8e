#pragma once

#include <cstdint>
#include <span>

#include "hostlink/codec/MessageHeader.h"

namespace Quolm::VESKA::Common {

// Kind 4, both directions. The stated body length is 12 whatever the data's length.
struct ConnectionData {
    MessageAddresses addresses{};
    std::uint64_t handle = 0;
    std::span<const std::uint8_t> data{};
};

// Kind 5, host to service. Both values are handed on unchanged.
struct ConnectionOpen {
    MessageAddresses addresses{};
    std::uint64_t handle = 0;
    std::uint8_t openByte = 0;
    std::uint64_t openWord = 0;
};

// Kind 6, both directions. The stated body length is 9.
struct ConnectionClose {
    MessageAddresses addresses{};
    std::uint64_t handle = 0;
    std::uint8_t reason = 0;
};

// One reader per field; the handle opens the body of all three kinds.
std::uint64_t ReadConnectionHandle(MessageBytes message);
std::span<const std::uint8_t> ReadConnectionData(MessageBytes message);
std::uint8_t ReadConnectionOpenByte(MessageBytes message);
std::uint64_t ReadConnectionOpenWord(MessageBytes message);
std::uint8_t ReadCloseReason(MessageBytes message);

ConnectionData DecodeConnectionData(MessageBytes message);
ConnectionOpen DecodeConnectionOpen(MessageBytes message);
ConnectionClose DecodeConnectionClose(MessageBytes message);

// Data over 4 GiB - 1 is refused ("buffer too small").
std::uint64_t EncodedSize(const ConnectionData& message);
std::size_t Encode(std::span<std::uint8_t> out, const ConnectionData& message);
Message Build(const ConnectionData& message);

// Connection opens travel host to service; the writer serves test peers and the fuzzer.
std::uint64_t EncodedSize(const ConnectionOpen& message);
std::size_t Encode(std::span<std::uint8_t> out, const ConnectionOpen& message);
Message Build(const ConnectionOpen& message);

std::uint64_t EncodedSize(const ConnectionClose& message);
std::size_t Encode(std::span<std::uint8_t> out, const ConnectionClose& message);
Message Build(const ConnectionClose& message);

}  // namespace Quolm::VESKA::Common
