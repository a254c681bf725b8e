/*
 * Keeps a forwarded request alive on a detached thread until the pipeline has handled it; the
 * destructor then wipes whatever remains of its parts. Run moves the parts into the matching entry
 * point, so after a run the destructor mostly clears moved-from strings. A request that never runs
 * is wiped in full.
 */
#include "frontend/RequestWorker.h"

#include <thread>

#include "frontend/RequestEntry.h"

namespace pellan {
namespace {

void ClearText(std::string& text) noexcept {
    Wipe(text.data(), text.size());
    text.clear();
}

}  // namespace

ForwardedRequest::~ForwardedRequest() {
    ClearText(method);
    ClearText(path);
    ClearText(headers);
    body.Clear();
}

void ForwardedRequest::Run() noexcept {
    // Both entries catch what the link raises once it is gone: the reply is dropped.
    if (kind == ExchangeKind::Command) {
        HandleCommandRequest(*link, requestId, std::move(method), std::move(path),
                             std::move(headers), std::move(body));
    } else {
        HandleAuthorizationRequest(*link, requestId, std::move(method), std::move(path),
                                   std::move(headers), std::move(body));
    }
}

void StartDetachedWorker(std::unique_ptr<ForwardedRequest> request) {
    // The lambda owns the request, so the request is destroyed, and wiped, when the thread
    // finishes or when starting the thread fails.
    std::thread([request = std::move(request)] { request->Run(); }).detach();
}

}  // namespace pellan
