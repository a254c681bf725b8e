// Stand-ins for the command handlers whose modules are still being built. Each answers
// NotImplemented in "errorCode" so that the command table is complete and a page sees a clear
// code instead of a failed request. Remove a stand-in when its real handler arrives.

#include "frontend/CommandHandlers.h"
#include "frontend/JsonHelpers.h"

namespace pellan {
namespace {

void AnswerNotYetBuilt(CommandExchange& exchange) noexcept {
    TrySetErrorCode(exchange.response.json.get(), status::NotImplemented);
}

}  // namespace

#define PELLAN_PENDING_HANDLER(name)                \
    void name(CommandExchange& exchange) noexcept { \
        AnswerNotYetBuilt(exchange);                \
    }

PELLAN_PENDING_HANDLER(HandleSecureDataCreateFromData)
PELLAN_PENDING_HANDLER(HandleSecureDataCreateFromSealedData)
PELLAN_PENDING_HANDLER(HandleSecureDataChangeExtraKey)
PELLAN_PENDING_HANDLER(HandleSecureDataGetData)
PELLAN_PENDING_HANDLER(HandleSecureDataGetSealedData)
PELLAN_PENDING_HANDLER(HandleSecureDataGetTag)
PELLAN_PENDING_HANDLER(HandleSecureDataGetPolicy)
PELLAN_PENDING_HANDLER(HandleSecureDataGetOwners)
PELLAN_PENDING_HANDLER(HandleSecureDataGetCreator)
PELLAN_PENDING_HANDLER(HandleSecureDataGetWebOwners)
PELLAN_PENDING_HANDLER(HandleSecureDataDestroy)
PELLAN_PENDING_HANDLER(HandleSecureStorageRead)
PELLAN_PENDING_HANDLER(HandleSecureStorageWrite)
PELLAN_PENDING_HANDLER(HandleSecureStorageDelete)
PELLAN_PENDING_HANDLER(HandleSecureTransportOpen)
PELLAN_PENDING_HANDLER(HandleSecureTransportSetUrl)
PELLAN_PENDING_HANDLER(HandleSecureTransportSetMethod)
PELLAN_PENDING_HANDLER(HandleSecureTransportSetHeaders)
PELLAN_PENDING_HANDLER(HandleSecureTransportSendRequest)
PELLAN_PENDING_HANDLER(HandleSecureTransportAbort)
PELLAN_PENDING_HANDLER(HandleSecureTransportDestroy)

#undef PELLAN_PENDING_HANDLER

}  // namespace pellan
