/*
 * Carries one exchange through the fixed sequence in RunPipeline: parse the POST body, create the
 * reply object and authorise. Then, for anything but a preflight, it either runs the command or
 * issues a token, and finally chooses the reply. Authorising a command reads the token header,
 * then parses, verifies and origin-checks the token in that order, stopping at the first error. A
 * command's session, taken from the token's session claim, is touched in the session registry
 * before dispatch. The registry change the handler asked for is applied only after dispatch
 * succeeds.
 */
#include "frontend/RequestPipeline.h"

#include <new>
#include <string>

#include "frontend/CommandDispatch.h"
#include "frontend/FindHeader.h"
#include "frontend/HeaderNames.h"
#include "frontend/JsonHelpers.h"
#include "frontend/ReplyBuilding.h"
#include "frontend/SessionRegistry.h"
#include "frontend/TokenClaims.h"
#include "frontend/TokenIssuing.h"
#include "frontend/TokenVerification.h"

namespace pellan {
namespace {

bool IsPreflight(const WebRequest& request) {
    return request.method == "OPTIONS";
}

bool ParseRequestBody(WebRequest& request) noexcept {
    // Only a POST body is parsed; other methods, OPTIONS included, continue without request JSON.
    if (request.method != "POST") {
        return true;
    }
    try {
        request.bodyJson = JsonParse(request.body.data(), request.body.size());
        return true;
    } catch (...) {
        return false;
    }
}

bool EnsureResponseObject(WebResponse& response) noexcept {
    try {
        response.json = JsonNewObject();
        return true;
    } catch (...) {
        return false;
    }
}

EngineStatus CheckPresentedToken(WebExchange& exchange) noexcept {
    std::string text;
    try {
        // A token already on the exchange is refused rather than replaced, and so is a request
        // without the token header.
        if (exchange.token || IsError(FindHeader(exchange.request, kTokenHeader, text))) {
            return status::GeneralFailure;
        }
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    EngineStatus status = ParseAccessToken(text, exchange.token);
    // The header copy holds the raw token, so it is wiped as soon as parsing ends, whatever the
    // result.
    Wipe(text.data(), text.size());
    if (!IsError(status)) {
        status = VerifyAccessToken(exchange.token.get());
    }
    if (!IsError(status)) {
        status = CheckTokenOrigin(exchange.token.get(), exchange.request);
    }
    return status;
}

// The session registry's key for the caller: the session claim of its verified token.
std::string CallerSession(const WebExchange& exchange) {
    return exchange.token ? GetClaimString(*exchange.token, kClaimSessionId) : std::string();
}

bool RunCommand(WebExchange& exchange) noexcept {
    // A Command-kind exchange that is not a CommandExchange cannot be dispatched, so it fails
    // here.
    auto* command = dynamic_cast<CommandExchange*>(&exchange);
    if (command == nullptr) {
        return false;
    }
    try {
        SessionRegistry::Instance().Touch(CallerSession(exchange));
    } catch (...) {
        return false;
    }
    if (!SplitCommandPath(*command) || !DispatchCommand(*command)) {
        return false;
    }
    ApplyRegistryAction(*command);
    return true;
}

void RunPipeline(WebExchange& exchange) noexcept {
    // An exchange that already carries request or reply JSON has been run before, so it is refused
    // as unprocessable.
    if (exchange.request.bodyJson || exchange.response.json ||
        !ParseRequestBody(exchange.request) || !EnsureResponseObject(exchange.response)) {
        ReplyUnprocessable(exchange);
        return;
    }
    if (!AuthorizeExchange(exchange)) {
        ReplyRejected(exchange);
        return;
    }
    if (!IsPreflight(exchange.request)) {
        const bool done = exchange.kind == ExchangeKind::Command ? RunCommand(exchange)
                                                                 : IssueAccessToken(exchange);
        if (!done) {
            ReplyFailed(exchange);
            return;
        }
    }
    ReplySucceeded(exchange);
}

}  // namespace

int ProcessExchange(WebExchange& exchange) noexcept {
    RunPipeline(exchange);
    return 0;
}

bool AuthorizeExchange(WebExchange& exchange) noexcept {
    // Preflights and authorization requests carry no token to check.
    if (IsPreflight(exchange.request) || exchange.kind == ExchangeKind::Authorization) {
        return true;
    }
    EngineStatus status = CheckPresentedToken(exchange);
    // A client learns only that its token was refused, never which check refused it.
    if (StatusCode(status) == static_cast<std::uint32_t>(ErrorCode::InvalidSealedData)) {
        status = status::GeneralFailure;
    }
    if (IsError(status)) {
        // The exchange is rejected even when writing "errorCode" fails.
        TrySetErrorCode(exchange.response.json.get(), status);
        return false;
    }
    return true;
}

void ApplyRegistryAction(CommandExchange& exchange) noexcept {
    // Without a token there is no session to record the handle under.
    if (IsPreflight(exchange.request) || !exchange.token) {
        return;
    }
    try {
        SessionRegistry& registry = SessionRegistry::Instance();
        const std::string session = CallerSession(exchange);
        const EngineHandle handle = exchange.actionHandle;
        switch (exchange.action) {
            case RegistryAction::AddSecureData:
                registry.AddSecureData(session, handle);
                break;
            case RegistryAction::AddTransport:
                registry.AddTransport(session, handle);
                break;
            case RegistryAction::RemoveSecureData:
                registry.RemoveSecureData(session, handle);
                break;
            case RegistryAction::RemoveTransport:
                registry.RemoveTransport(session, handle);
                break;
            case RegistryAction::None:
            default:
                break;
        }
    } catch (...) {
        // Out of memory: the object stays in the engine without an owner on record.
    }
}

}  // namespace pellan
