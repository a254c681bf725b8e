// The "securedata" module: protected values created, read, exported and destroyed by the pages
// whose sessions own them.

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/frame/WipedText.h"
#include "frontend/Base64.h"
#include "frontend/CommandHandlers.h"
#include "frontend/JsonHelpers.h"
#include "frontend/commands/CommandSteps.h"

namespace pellan {
namespace {

// A request whose only member is "instanceID", a handle the session must own.
EngineStatus OwnedInstance(CommandContext& context, EngineHandle& handle) {
    // GetHandle takes the member as a raw integer; a handle the session does not own answers
    // InvalidHandle before any engine call.
    handle = GetHandle(context.request, "instanceID");
    return context.OwnsSecureData(handle) ? kSuccess : status::InvalidHandle;
}

// Widens through int64 so the sign survives: -1 becomes 0xFFFFFFFFFFFFFFFF rather than 4294967295,
// and reads back as -1 where the reply is taken as a signed 64-bit integer.
std::uint64_t SignExtended(std::int32_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

using SizeQuery = EngineStatus (*)(EngineHandle data, std::uint32_t* outSize);
using BytesQuery = EngineStatus (*)(EngineHandle data, std::uint32_t bufferSize,
                                    std::uint8_t* buffer);

// The ownership test comes first so that the engine never hears of another session's handle; a
// foreign handle answers InvalidHandle whatever the size query would have said.
EngineStatus OwnedSize(CommandContext& context, SizeQuery query, EngineHandle& handle,
                       std::uint32_t& size) {
    EngineStatus status = OwnedInstance(context, handle);
    if (!IsError(status)) {
        status = query(handle, &size);
    }
    return status;
}

// Sealed data and the web owners' text always hold something; a size of 0 means the engine
// could not produce them.
EngineStatus OwnedNonEmptySize(CommandContext& context, SizeQuery query, EngineHandle& handle,
                               std::uint32_t& size) {
    EngineStatus status = OwnedSize(context, query, handle, size);
    // A size of 0 becomes GeneralFailure here, so callers can allocate and read without handling a
    // zero case.
    if (!IsError(status) && size == 0) {
        status = status::GeneralFailure;
    }
    return status;
}

// A value or tag may be empty; the engine is then not asked for its bytes.
EngineStatus ReplyWithText(CommandContext& context, SizeQuery sizeQuery, BytesQuery bytesQuery,
                           const char* member) {
    EngineHandle handle = 0;
    std::uint32_t size = 0;
    EngineStatus status = OwnedSize(context, sizeQuery, handle, size);
    if (IsError(status)) {
        return status;
    }
    // Size 0 still yields one zeroed byte, which SetTextMember writes as empty text. Otherwise the
    // engine fills the first size bytes and the last byte stays the terminator.
    SecureBuffer text = ResultBuffer(size);
    if (size != 0) {
        status = bytesQuery(handle, size, text.data());
        if (IsError(status)) {
            return status;
        }
    }
    SetTextMember(context.reply, member, text);
    return kSuccess;
}

EngineStatus CreateFromData(CommandContext& context) {
    const json_t* request = context.request;
    // Every member is read and converted before any check or engine call, so a member the JSON
    // helpers reject ends the work before the ownership test.
    const SecureBuffer data = JsonGetData(request);
    // Tags are labels the page chose, but they leave the engine beside the value; keep them no
    // longer than needed.
    const WipedText tag{JsonGetString(request, "tag")};
    const EngineHandle extraKey = GetHandle(request, "extraKey");
    SecureDataPolicy policy{};
    // The engine fields are signed. GetLow32 keeps the low 32 bits and the cast reads them as
    // two's complement, so 4294967295 arrives as -1, the value GetPolicy sends back through
    // SignExtended.
    policy.appAccessControl = static_cast<std::int32_t>(GetLow32(request, "appAccessControl"));
    policy.deviceLocality = static_cast<std::int32_t>(GetLow32(request, "deviceLocality"));
    policy.sensitivityLevel =
        static_cast<std::uint64_t>(JsonGetInteger(request, "sensitivityLevel"));
    if (JsonGetBoolean(request, "noStore")) {
        policy.flags |= policy_flags::kNoStore;
    }
    if (JsonGetBoolean(request, "noRead")) {
        policy.flags |= policy_flags::kNoRead;
    }
    const auto creator = static_cast<std::uint64_t>(JsonGetInteger(request, "creator"));
    const std::string webOwners = JsonGetString(request, "webOwnersJSON");
    const std::vector<std::uint64_t> owners = JsonGetOwners(request);
    // The engine takes 32-bit lengths and counts, so larger ones answer SizeOutOfRange instead of
    // being cut short by the casts below.
    if (tag.text.size() > std::numeric_limits<std::uint32_t>::max() ||
        owners.size() > std::numeric_limits<std::uint32_t>::max()) {
        return status::SizeOutOfRange;
    }

    if (!context.OwnsExtraKey(extraKey)) {
        return status::InvalidHandle;
    }
    EngineHandle handle = 0;
    // An empty tag is passed as a null pointer with length 0.
    const EngineStatus status = SecureDataCreateFromData(
        data.size(), data.data(), static_cast<std::uint32_t>(tag.text.size()),
        tag.text.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(tag.text.data()),
        &policy, extraKey, creator, static_cast<std::uint32_t>(owners.size()), owners.data(),
        webOwners.c_str(), &handle);
    return ReplyCreated(context, RegistryAction::AddSecureData, status, handle);
}

EngineStatus CreateFromSealedData(CommandContext& context) {
    const std::string sealed = JsonGetString(context.request, "sealedData");
    const EngineHandle extraKey = GetHandle(context.request, "extraKey");
    // Text that is not Base64 is refused as InvalidSealedData before decoding, and before the
    // extra key's ownership is checked.
    if (!IsValidBase64(sealed)) {
        return status::InvalidSealedData;
    }
    const SecureBuffer blob = Base64Decode(sealed);
    if (!context.OwnsExtraKey(extraKey)) {
        return status::InvalidHandle;
    }
    EngineHandle handle = 0;
    const EngineStatus status =
        SecureDataCreateFromSealedData(blob.size(), blob.data(), extraKey, &handle);
    return ReplyCreated(context, RegistryAction::AddSecureData, status, handle);
}

EngineStatus ChangeExtraKey(CommandContext& context) {
    const EngineHandle handle = GetHandle(context.request, "instanceID");
    const EngineHandle extraKey = GetHandle(context.request, "extraKey");
    // Both the value and its new extra key must belong to the session; an extra key of 0 passes
    // the second test.
    if (!context.OwnsSecureData(handle) || !context.OwnsExtraKey(extraKey)) {
        return status::InvalidHandle;
    }
    return SecureDataChangeExtraKey(handle, extraKey);
}

EngineStatus GetData(CommandContext& context) {
    // The value is sent only up to its first NUL byte, as SetTextMember writes it.
    return ReplyWithText(context, SecureDataGetDataSize, SecureDataGetData, "retData");
}

EngineStatus GetSealedData(CommandContext& context) {
    EngineHandle handle = 0;
    std::uint32_t size = 0;
    EngineStatus status = OwnedNonEmptySize(context, SecureDataGetSealedDataSize, handle, size);
    if (IsError(status)) {
        return status;
    }
    // This buffer is exactly size bytes with no terminator, because the blob is binary and leaves
    // as Base64 text.
    SecureBuffer blob(size);
    status = SecureDataGetSealedData(handle, size, blob.data());
    if (IsError(status)) {
        return status;
    }
    // Base64 keeps the binary blob intact inside the JSON string.
    std::string text = Base64Encode(blob.span());
    JsonSetString(context.reply, "retData", text.c_str());
    return kSuccess;
}

EngineStatus GetTag(CommandContext& context) {
    return ReplyWithText(context, SecureDataGetTagSize, SecureDataGetTag, "retTag");
}

EngineStatus GetPolicy(CommandContext& context) {
    EngineHandle handle = 0;
    EngineStatus status = OwnedInstance(context, handle);
    // Zero-initialised, and written into the reply only after SecureDataGetPolicy succeeded.
    SecureDataPolicy policy{};
    if (!IsError(status)) {
        status = SecureDataGetPolicy(handle, &policy);
    }
    if (IsError(status)) {
        return status;
    }
    // The flags go out as the integers 0 and 1, as pages have always read them.
    const JsonPtr object = JsonNewObject();
    // The two signed fields go through SignExtended so that negative values keep their value; the
    // unsigned sensitivity level goes out as it is.
    JsonSetInteger(object.get(), "appAccessControl", SignExtended(policy.appAccessControl));
    JsonSetInteger(object.get(), "deviceLocality", SignExtended(policy.deviceLocality));
    JsonSetInteger(object.get(), "sensitivityLevel", policy.sensitivityLevel);
    JsonSetInteger(object.get(), "noStore", (policy.flags & policy_flags::kNoStore) != 0 ? 1 : 0);
    JsonSetInteger(object.get(), "noRead", (policy.flags & policy_flags::kNoRead) != 0 ? 1 : 0);
    JsonSetObject(context.reply, "policy", object.get());
    return kSuccess;
}

EngineStatus GetOwners(CommandContext& context) {
    EngineHandle handle = 0;
    std::uint32_t count = 0;
    EngineStatus status = OwnedSize(context, SecureDataGetOwnersCount, handle, count);
    if (IsError(status)) {
        return status;
    }
    // The byte count is computed in 64 bits before the engine sees it. For example, 600000000
    // owners need 4800000000 bytes, more than 32 bits hold, so the request answers OutOfMemory
    // through bad_alloc.
    const std::uint64_t bytes = std::uint64_t{count} * sizeof(std::uint64_t);
    if (bytes > std::numeric_limits<std::uint32_t>::max()) {
        throw std::bad_alloc();
    }
    // A count of 0 gives an empty vector whose data() may be null; the engine is still asked, with
    // a byte size of 0.
    std::vector<std::uint64_t> owners(count);
    status = SecureDataGetOwners(handle, static_cast<std::uint32_t>(bytes), owners.data());
    if (IsError(status)) {
        return status;
    }
    JsonSetOwners(context.reply, owners);
    return kSuccess;
}

EngineStatus GetCreator(CommandContext& context) {
    EngineHandle handle = 0;
    EngineStatus status = OwnedInstance(context, handle);
    std::uint64_t creator = 0;
    if (!IsError(status)) {
        status = SecureDataGetCreator(handle, &creator);
    }
    if (IsError(status)) {
        return status;
    }
    JsonSetInteger(context.reply, "retCreator", creator);
    return kSuccess;
}

EngineStatus GetWebOwners(CommandContext& context) {
    EngineHandle handle = 0;
    std::uint32_t size = 0;
    EngineStatus status = OwnedNonEmptySize(context, SecureDataGetWebOwnersSize, handle, size);
    if (IsError(status)) {
        return status;
    }
    // One byte longer than the engine's size, so the owners text reads as terminated even if the
    // engine writes no NUL.
    SecureBuffer text = ResultBuffer(size);
    status = SecureDataGetWebOwners(handle, size, reinterpret_cast<char*>(text.data()));
    if (IsError(status)) {
        return status;
    }
    SetTextMember(context.reply, "retWebOwners", text);
    return kSuccess;
}

EngineStatus Destroy(CommandContext& context) {
    EngineHandle handle = 0;
    EngineStatus status = OwnedInstance(context, handle);
    if (!IsError(status)) {
        status = SecureDataDestroy(handle);
    }
    if (!IsError(status)) {
        // Only a successful destroy is recorded; when the engine fails, the session keeps the
        // handle.
        context.Record(RegistryAction::RemoveSecureData, handle);
    }
    return status;
}

}  // namespace

// Each public handler runs one work function through RunCommand, which supplies the session, the
// exception mapping and the reply's errorCode.
void HandleSecureDataCreateFromData(CommandExchange& exchange) noexcept {
    RunCommand(exchange, CreateFromData);
}
void HandleSecureDataCreateFromSealedData(CommandExchange& exchange) noexcept {
    RunCommand(exchange, CreateFromSealedData);
}
void HandleSecureDataChangeExtraKey(CommandExchange& exchange) noexcept {
    RunCommand(exchange, ChangeExtraKey);
}
void HandleSecureDataGetData(CommandExchange& exchange) noexcept {
    RunCommand(exchange, GetData);
}
void HandleSecureDataGetSealedData(CommandExchange& exchange) noexcept {
    RunCommand(exchange, GetSealedData);
}
void HandleSecureDataGetTag(CommandExchange& exchange) noexcept {
    RunCommand(exchange, GetTag);
}
void HandleSecureDataGetPolicy(CommandExchange& exchange) noexcept {
    RunCommand(exchange, GetPolicy);
}
void HandleSecureDataGetOwners(CommandExchange& exchange) noexcept {
    RunCommand(exchange, GetOwners);
}
void HandleSecureDataGetCreator(CommandExchange& exchange) noexcept {
    RunCommand(exchange, GetCreator);
}
void HandleSecureDataGetWebOwners(CommandExchange& exchange) noexcept {
    RunCommand(exchange, GetWebOwners);
}
void HandleSecureDataDestroy(CommandExchange& exchange) noexcept {
    RunCommand(exchange, Destroy);
}

}  // namespace pellan
