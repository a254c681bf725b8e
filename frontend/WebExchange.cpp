#include "frontend/WebExchange.h"

#include <utility>

namespace pellan {
namespace {

// A long text moves with its block. A short one may live inside the string object itself,
// where a move copies it and leaves the bytes behind, so it is copied and wiped in place.
std::string TakeText(std::string& source) {
    if (source.size() < sizeof(std::string)) {
        std::string taken(source);
        Wipe(source.data(), source.size());
        source.clear();
        return taken;
    }
    return std::exchange(source, std::string());
}

}  // namespace

WebExchange::WebExchange(ExchangeKind kind, std::string&& method, std::string&& path,
                         std::string&& headers, SecureBuffer&& body)
    : kind(kind) {
    request.method = TakeText(method);
    request.path = TakeText(path);
    request.headers = TakeText(headers);
    request.body = std::move(body);
}

WebExchange::~WebExchange() {
    token.reset();
    request.bodyJson.reset();
    response.json.reset();
    // The header block carries the access token.
    Wipe(request.headers.data(), request.headers.size());
    request.body.Clear();
    response.body.Clear();
}

}  // namespace pellan
