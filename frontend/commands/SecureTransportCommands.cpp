// The "securetransport" module: HTTPS requests sent for a page, with protected values placed
// into them by the engine, and their responses.

#include <string>

#include "engine/Engine.h"
#include "engine/frame/WipedText.h"
#include "frontend/CommandHandlers.h"
#include "frontend/JsonHelpers.h"
#include "frontend/commands/CommandSteps.h"

namespace pellan {
namespace {

// Reads "instanceID" into `handle` before checking it, so callers get the handle back even on
// failure but use it only when the result is not an error; a handle this session does not own
// gives status::InvalidHandle.
EngineStatus OwnedSession(CommandContext& context, EngineHandle& handle) {
    handle = GetHandle(context.request, "instanceID");
    return context.OwnsTransport(handle) ? kSuccess : status::InvalidHandle;
}

// Creates a new transport, so there is no handle to check ownership of; the engine's status and
// new handle go to ReplyCreated with RegistryAction::AddTransport.
EngineStatus Open(CommandContext& context) {
    const std::string url = JsonGetString(context.request, "url");
    // The server key is held as WipedText, unlike the URL, which stays a plain std::string.
    const WipedText serverKey{JsonGetString(context.request, "serverKey")};
    const std::uint32_t method = GetLow32(context.request, "method");
    const std::uint32_t timeout = GetLow32(context.request, "timeout");
    EngineHandle handle = 0;
    const EngineStatus status =
        SecureTransportOpen(url.c_str(), serverKey.c_str(), method, timeout, &handle);
    return ReplyCreated(context, RegistryAction::AddTransport, status, handle);
}

// All request fields are read before the ownership check; an unowned handle returns
// status::InvalidHandle without calling the engine.
EngineStatus SetUrl(CommandContext& context) {
    const EngineHandle handle = GetHandle(context.request, "instanceID");
    const std::string url = JsonGetString(context.request, "url");
    const WipedText serverKey{JsonGetString(context.request, "serverKey")};
    if (!context.OwnsTransport(handle)) {
        return status::InvalidHandle;
    }
    return SecureTransportSetURL(handle, url.c_str(), serverKey.c_str());
}

EngineStatus SetMethod(CommandContext& context) {
    const EngineHandle handle = GetHandle(context.request, "instanceID");
    const std::uint32_t method = GetLow32(context.request, "method");
    if (!context.OwnsTransport(handle)) {
        return status::InvalidHandle;
    }
    return SecureTransportSetMethod(handle, method);
}

EngineStatus SetHeaders(CommandContext& context) {
    const EngineHandle handle = GetHandle(context.request, "instanceID");
    const WipedText headers{JsonGetString(context.request, "headers")};
    if (!context.OwnsTransport(handle)) {
        return status::InvalidHandle;
    }
    return SecureTransportSetHeaders(handle, headers.c_str());
}

// Blocks for the whole exchange with the server; the engine lock is given up meanwhile, so an
// "abort" or "destroy" on another worker can end it.
EngineStatus SendRequest(CommandContext& context) {
    const EngineHandle handle = GetHandle(context.request, "instanceID");
    const WipedText body{JsonGetString(context.request, "requestBody")};
    const std::uint32_t format = GetLow32(context.request, "requestFormat");
    const std::string descriptors = JsonGetString(context.request, "secureDataDescriptors");
    if (!context.OwnsTransport(handle)) {
        return status::InvalidHandle;
    }
    // The engine fills these three outputs; zero is the starting value if it leaves any untouched.
    std::uint32_t httpStatus = 0;
    std::uint32_t headerSize = 0;
    std::uint32_t bodySize = 0;
    EngineStatus status = SecureTransportSendRequest(
        handle, body.c_str(), format, descriptors.c_str(), &httpStatus, &headerSize, &bodySize);
    // A failed send returns before any reply member is set, so the reply carries no partial
    // response.
    if (IsError(status)) {
        return status;
    }
    // Buffers are sized from the lengths the engine reported for this exchange, then filled header
    // first, then body.
    SecureBuffer responseHeader = ResultBuffer(headerSize);
    SecureBuffer responseBody = ResultBuffer(bodySize);
    // A zero size skips the fetch and leaves the buffer as ResultBuffer(0).
    if (headerSize != 0) {
        status = SecureTransportGetResponseHeader(handle, headerSize,
                                                  reinterpret_cast<char*>(responseHeader.data()));
    }
    // The body is fetched only if the header fetch did not fail.
    if (!IsError(status) && bodySize != 0) {
        status = SecureTransportGetResponseBody(handle, bodySize,
                                                reinterpret_cast<char*>(responseBody.data()));
    }
    // If either fetch failed, the status is returned and no reply member is written.
    if (IsError(status)) {
        return status;
    }
    // On success the reply gets both texts, "code" 0 and the server's HTTP status.
    SetTextMember(context.reply, "responseHeader", responseHeader);
    SetTextMember(context.reply, "responseBody", responseBody);
    JsonSetInteger(context.reply, "code", 0);
    JsonSetInteger(context.reply, "responseHttpStatus", httpStatus);
    return kSuccess;
}

EngineStatus Abort(CommandContext& context) {
    EngineHandle handle = 0;
    const EngineStatus status = OwnedSession(context, handle);
    return IsError(status) ? status : SecureTransportAbort(handle);
}

EngineStatus Destroy(CommandContext& context) {
    EngineHandle handle = 0;
    // The handle is recorded as removed only after the engine destroyed it; if the ownership check
    // or the engine call fails, the session's registry is left unchanged.
    EngineStatus status = OwnedSession(context, handle);
    if (!IsError(status)) {
        status = SecureTransportDestroy(handle);
    }
    if (!IsError(status)) {
        context.Record(RegistryAction::RemoveTransport, handle);
    }
    return status;
}

}  // namespace

// Each exported handler only passes its command function to RunCommand.
void HandleSecureTransportOpen(CommandExchange& exchange) noexcept {
    RunCommand(exchange, Open);
}
void HandleSecureTransportSetUrl(CommandExchange& exchange) noexcept {
    RunCommand(exchange, SetUrl);
}
void HandleSecureTransportSetMethod(CommandExchange& exchange) noexcept {
    RunCommand(exchange, SetMethod);
}
void HandleSecureTransportSetHeaders(CommandExchange& exchange) noexcept {
    RunCommand(exchange, SetHeaders);
}
void HandleSecureTransportSendRequest(CommandExchange& exchange) noexcept {
    RunCommand(exchange, SendRequest);
}
void HandleSecureTransportAbort(CommandExchange& exchange) noexcept {
    RunCommand(exchange, Abort);
}
void HandleSecureTransportDestroy(CommandExchange& exchange) noexcept {
    RunCommand(exchange, Destroy);
}

}  // namespace pellan
