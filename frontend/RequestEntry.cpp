/*
 * Entry points that build an exchange of the right kind from a forwarded request, run it through
 * ProcessExchange and hand the reply to one of the sink's two senders. The sender is chosen
 * through a member-function pointer. Both entries share Handle, which returns the sender's result
 * or kReplyNotSent and then wipes what is left of the request's parts.
 */
#include "frontend/RequestEntry.h"

#include <memory>
#include <utility>

#include "frontend/RequestPipeline.h"

namespace pellan {
namespace {

using Sender = std::int32_t (ReplySink::*)(std::uint32_t, const WebResponse&);

void ClearText(std::string& text) noexcept {
    Wipe(text.data(), text.size());
    text.clear();
}

template <typename Exchange>
std::int32_t Handle(ReplySink& sink, Sender send, std::uint32_t requestId, std::string& method,
                    std::string& path, std::string& headers, SecureBuffer& body) noexcept {
    // The result stays kReplyNotSent unless the sender returns, so a throw while building the
    // exchange or while sending gives -1.
    std::int32_t result = kReplyNotSent;
    try {
        Exchange exchange(std::move(method), std::move(path), std::move(headers), std::move(body));
        ProcessExchange(exchange);
        result = (sink.*send)(requestId, exchange.response);
    } catch (...) {
        // Either the exchange could not be built (out of memory) or the link is gone; the
        // request gets no reply from here.
    }
    // This runs after the try on every path. If building the exchange failed before the parts were
    // moved, the full texts are still here and are wiped.
    ClearText(method);
    ClearText(path);
    ClearText(headers);
    body.Clear();
    return result;
}

}  // namespace

std::int32_t HandleCommandRequest(ReplySink& sink, std::uint32_t requestId, std::string method,
                                  std::string path, std::string headers,
                                  SecureBuffer body) noexcept {
    return Handle<CommandExchange>(sink, &ReplySink::SendCommandResponse, requestId, method, path,
                                   headers, body);
}

std::int32_t HandleAuthorizationRequest(ReplySink& sink, std::uint32_t requestId,
                                        std::string method, std::string path, std::string headers,
                                        SecureBuffer body) noexcept {
    return Handle<WebExchange>(sink, &ReplySink::SendAuthorizationResponse, requestId, method, path,
                               headers, body);
}

}  // namespace pellan
