#pragma once

#include <jansson.h>

#include <cstdint>
#include <string>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"
#include "frontend/WebExchange.h"

namespace pellan {

// What one command's work sees: the caller's session, the request members and the reply object.
struct CommandContext {
    CommandExchange& exchange;
    // The "AppSessionID" claim of the caller's verified token.
    std::string session;
    const json_t* request;
    json_t* reply;

    bool OwnsSecureData(EngineHandle handle) const;
    bool OwnsTransport(EngineHandle handle) const;
    // An extra key of 0 means "none" and needs no owner.
    bool OwnsExtraKey(EngineHandle extraKey) const {
        return extraKey == 0 || OwnsSecureData(extraKey);
    }
    // Called right after the engine created or destroyed the object, so that the session owns
    // it even when the reply cannot be written afterwards.
    void Record(RegistryAction action, EngineHandle handle) noexcept {
        exchange.action = action;
        exchange.actionHandle = handle;
    }
};

// A command's own work: reads its members, tests ownership, calls the engine, writes its result
// members. It may raise the JSON helpers' exceptions and std::bad_alloc.
using CommandWork = EngineStatus (*)(CommandContext& context);

// The steps every module command shares around its work: the session is taken from the token
// before any member is read; a JSON failure ends the work with GeneralFailure and running out of
// memory with OutOfMemory; "errorCode" is written in every case.
void RunCommand(CommandExchange& exchange, CommandWork work) noexcept;

// Answers a create: the engine's failure as it is, or the new handle as "instanceID", recorded
// for the session first.
EngineStatus ReplyCreated(CommandContext& context, RegistryAction action, EngineStatus status,
                          EngineHandle handle);

// Request members that hold handles or u32 engine arguments.
EngineHandle GetHandle(const json_t* request, const char* name);
std::uint32_t GetLow32(const json_t* request, const char* name);

// A zero-filled buffer one byte longer than the engine's result, so that the result always reads
// as terminated text. Running out of memory, or a size that cannot be held, raises
// std::bad_alloc.
SecureBuffer ResultBuffer(std::uint32_t size);

// Writes the buffer's text up to its first NUL.
void SetTextMember(json_t* reply, const char* name, const SecureBuffer& text);

}  // namespace pellan
