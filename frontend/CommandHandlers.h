#pragma once

#include "frontend/WebExchange.h"

namespace pellan {

// Command handlers. Each runs on the request's thread after the caller's token has been
// verified and its session touched; it reads "bodyJson", always writes "errorCode" into the
// reply object, sets the exchange's registry action only after a successful create or destroy,
// and raises nothing.
using CommandHandler = void (*)(CommandExchange& exchange) noexcept;

// Module "securedata".
void HandleSecureDataCreateFromData(CommandExchange& exchange) noexcept;
void HandleSecureDataCreateFromSealedData(CommandExchange& exchange) noexcept;
void HandleSecureDataChangeExtraKey(CommandExchange& exchange) noexcept;
void HandleSecureDataGetData(CommandExchange& exchange) noexcept;
void HandleSecureDataGetSealedData(CommandExchange& exchange) noexcept;
void HandleSecureDataGetTag(CommandExchange& exchange) noexcept;
void HandleSecureDataGetPolicy(CommandExchange& exchange) noexcept;
void HandleSecureDataGetOwners(CommandExchange& exchange) noexcept;
void HandleSecureDataGetCreator(CommandExchange& exchange) noexcept;
void HandleSecureDataGetWebOwners(CommandExchange& exchange) noexcept;
void HandleSecureDataDestroy(CommandExchange& exchange) noexcept;

// Module "securestorage".
void HandleSecureStorageRead(CommandExchange& exchange) noexcept;
void HandleSecureStorageWrite(CommandExchange& exchange) noexcept;
void HandleSecureStorageDelete(CommandExchange& exchange) noexcept;

// Module "securetransport".
void HandleSecureTransportOpen(CommandExchange& exchange) noexcept;
void HandleSecureTransportSetUrl(CommandExchange& exchange) noexcept;
void HandleSecureTransportSetMethod(CommandExchange& exchange) noexcept;
void HandleSecureTransportSetHeaders(CommandExchange& exchange) noexcept;
void HandleSecureTransportSendRequest(CommandExchange& exchange) noexcept;
void HandleSecureTransportAbort(CommandExchange& exchange) noexcept;
void HandleSecureTransportDestroy(CommandExchange& exchange) noexcept;

// Module "control": answers {"errorCode": 0}. The session's idle time restarts through the
// touch every command gets before dispatch, not here.
void HandleControlKeepalive(CommandExchange& exchange) noexcept;

}  // namespace pellan
