/*
 * Supplies the steps that module commands share. RunCommand builds a CommandContext from the
 * exchange and runs the work under StatusOfWork. The helpers read request members, record created
 * handles and write text results into the reply, and ownership questions go to the session
 * registry with the context's session.
 */
#include "frontend/commands/CommandSteps.h"

#include <new>
#include <stdexcept>

#include "frontend/JsonHelpers.h"
#include "frontend/SessionRegistry.h"
#include "frontend/TokenClaims.h"
#include "frontend/WorkStatus.h"

namespace pellan {

bool CommandContext::OwnsSecureData(EngineHandle handle) const {
    return SessionRegistry::Instance().OwnsSecureData(session, handle);
}

bool CommandContext::OwnsTransport(EngineHandle handle) const {
    return SessionRegistry::Instance().OwnsTransport(session, handle);
}

void RunCommand(CommandExchange& exchange, CommandWork work) noexcept {
    json_t* reply = exchange.response.json.get();
    // Every outcome, including an exception turned into a status, reaches TrySetErrorCode below.
    const EngineStatus status = StatusOfWork([&exchange, work, reply] {
        CommandContext context{
            exchange,
            exchange.token ? GetClaimString(*exchange.token, kClaimSessionId) : std::string(),
            exchange.request.bodyJson.get(), reply};
        return work(context);
    });
    TrySetErrorCode(reply, status);
}

EngineStatus ReplyCreated(CommandContext& context, RegistryAction action, EngineStatus status,
                          EngineHandle handle) {
    if (IsError(status)) {
        return status;
    }
    // The handle is recorded before the reply is written, so a JSON failure on the next line still
    // leaves the session owning the new handle.
    context.Record(action, handle);
    JsonSetInteger(context.reply, "instanceID", handle);
    return kSuccess;
}

EngineHandle GetHandle(const json_t* request, const char* name) {
    return static_cast<EngineHandle>(JsonGetInteger(request, name));
}

// Keeps only the low 32 bits, so 4294967301 becomes 5.
std::uint32_t GetLow32(const json_t* request, const char* name) {
    return static_cast<std::uint32_t>(JsonGetInteger(request, name));
}

SecureBuffer ResultBuffer(std::uint32_t size) {
    try {
        // The extra zero byte is the terminator. A size the buffer cannot hold raises
        // length_error, which is turned into bad_alloc so that StatusOfWork reports OutOfMemory.
        return SecureBuffer(std::size_t{size} + 1);
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}

void SetTextMember(json_t* reply, const char* name, const SecureBuffer& text) {
    // An empty buffer has no bytes at all; it stands for empty text.
    const std::string_view view = text.TextView();
    if (view.data() == nullptr) {
        JsonSetString(reply, name, "");
        return;
    }
    // TextView stops at the first NUL, so a terminated copy is only needed when there is none.
    if (view.size() < text.size()) {
        JsonSetString(reply, name, view.data());
        return;
    }
    SecureBuffer terminated = SecureBuffer::FromText(view);
    JsonSetString(reply, name, reinterpret_cast<const char*>(terminated.data()));
}

}  // namespace pellan
