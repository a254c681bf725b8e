#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/frame/EngineStatus.h"
#include "frontend/JsonHelpers.h"
#include "tests/frontend/TokenFixture.h"

namespace pellan::testing {

// A JSON request body built with Jansson's pack format ("{s:s, s:I}"); fails the test for a
// format that does not pack.
std::string Pack(const char* format, ...);

// "/quolm/security/<module>/<command>".
std::string CommandPath(std::string_view module, std::string_view command);

// A page with a token of its own (and so a session of its own) that sends commands through the
// whole request pipeline.
class PageClient {
  public:
    explicit PageClient(std::string_view origin = kPageOrigin);

    // The reply object of one command; null (and a test failure) unless the pipeline answered
    // with status 200.
    JsonPtr Call(std::string_view module, std::string_view command, std::string_view body) const;
    // The reply's "errorCode".
    std::int64_t Code(std::string_view module, std::string_view command,
                      std::string_view body) const;

    // The handle a create command answers, 0 (and a test failure) when it failed.
    EngineHandle Create(std::string_view module, std::string_view command,
                        std::string_view body) const;

    std::string Session() const;
    std::string HeaderBlock() const;

  private:
    std::string origin_;
    IssuedToken token_;
};

// The members of a "createfromdata" request that any test changes as it needs.
JsonPtr NewValueRequest(std::string_view data = "a protected value");
std::string Text(const JsonPtr& value);

// The error code a reply carries, or -1 without one.
std::int64_t ErrorCodeOf(const JsonPtr& reply);

}  // namespace pellan::testing
