#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"
#include "frontend/AccessToken.h"
#include "frontend/JsonHelpers.h"

namespace pellan {

// The inbound half of an exchange, as the host link delivered it.
struct WebRequest {
    std::string method;
    // For a command, the target whose third and fourth segments name module and command.
    std::string path;
    // Header lines "Name: value", separated by CR LF.
    std::string headers;
    SecureBuffer body;
    // The body parsed as JSON; set only for POST requests.
    JsonPtr bodyJson;
};

// The outbound half of an exchange, as it is built.
struct WebResponse {
    // Sent as 16 bits; 0 until the pipeline decides.
    std::uint32_t status = 0;
    // Lines each terminated by CR LF.
    std::string headers;
    // The serialised reply followed by one NUL; no bytes until a reply is built.
    SecureBuffer body;
    // The reply object that checks and handlers fill.
    JsonPtr json;
};

enum class ExchangeKind : std::uint32_t {
    Authorization = 0,
    Command = 1,
};

// One forwarded request from its arrival until its reply has been handed back. Taking over the
// caller's texts and body leaves the caller's objects empty, so that the request (whose header
// block carries the access token) exists only here.
class WebExchange {
  public:
    // An authorization exchange.
    WebExchange(std::string&& method, std::string&& path, std::string&& headers,
                SecureBuffer&& body)
        : WebExchange(ExchangeKind::Authorization, std::move(method), std::move(path),
                      std::move(headers), std::move(body)) {}
    WebExchange(const WebExchange&) = delete;
    WebExchange& operator=(const WebExchange&) = delete;
    virtual ~WebExchange();

    const ExchangeKind kind;
    WebRequest request;
    WebResponse response;
    // Issued (authorization) or presented (command); none until the token code sets it.
    std::unique_ptr<AccessToken> token;

  protected:
    WebExchange(ExchangeKind kind, std::string&& method, std::string&& path, std::string&& headers,
                SecureBuffer&& body);
};

// What a command handler asks the session registry to record once it has succeeded.
enum class RegistryAction : std::uint32_t {
    None = 0,
    AddSecureData = 1,
    AddTransport = 2,
    RemoveSecureData = 3,
    RemoveTransport = 4,
};

class CommandExchange : public WebExchange {
  public:
    CommandExchange(std::string&& method, std::string&& path, std::string&& headers,
                    SecureBuffer&& body)
        : WebExchange(ExchangeKind::Command, std::move(method), std::move(path), std::move(headers),
                      std::move(body)) {}

    // Path segments 2 and 3.
    std::string module;
    std::string command;
    RegistryAction action = RegistryAction::None;
    // The engine handle the action applies to.
    EngineHandle actionHandle = 0;
};

}  // namespace pellan
