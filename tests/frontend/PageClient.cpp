/*
 * Helpers shared by the front-end tests: packing JSON into text, building command paths, and a
 * PageClient that holds an origin and a token issued for it and drives exchanges through the whole
 * request pipeline. Call runs ProcessExchange and returns the reply only when the status is 200.
 * Code and Create build on Call to pull out errorCode or instanceID. Each failure is recorded as a
 * test failure and replaced by a fallback, so the calling test carries on: "{}" text, a null
 * reply, code -1 or handle 0.
 */
#include "tests/frontend/PageClient.h"

#include <gtest/gtest.h>

#include <cstdarg>

#include "frontend/RequestPipeline.h"
#include "frontend/TokenClaims.h"

namespace pellan::testing {

std::string Pack(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    json_error_t error;
    // JsonPtr takes the new reference json_vpack_ex returns, and error holds the reason when
    // packing fails.
    const JsonPtr value(json_vpack_ex(&error, 0, format, arguments));
    va_end(arguments);
    if (!value) {
        ADD_FAILURE() << "cannot pack " << format << ": " << error.text;
        // "{}" keeps callers supplied with text that still parses as an object.
        return "{}";
    }
    return JsonDumpText(value.get());
}

std::string CommandPath(std::string_view module, std::string_view command) {
    return "/quolm/security/" + std::string(module) + "/" + std::string(command);
}

// The token is issued once, for this client's origin, and every request reuses it.
PageClient::PageClient(std::string_view origin) : origin_(origin), token_(IssueToken(origin)) {}

std::string PageClient::HeaderBlock() const {
    return testing::HeaderBlock(origin_, token_.Text());
}

std::string PageClient::Session() const {
    // The session id is read from the token's claims, not from any exchange.
    const JsonPtr claims = DecodeClaims(token_.claims);
    return JsonGetString(claims.get(), kClaimSessionId);
}

JsonPtr PageClient::Call(std::string_view module, std::string_view command,
                         std::string_view body) const {
    CommandExchange exchange("POST", CommandPath(module, command), HeaderBlock(),
                             SecureBuffer(body.data(), body.size()));
    ProcessExchange(exchange);
    // Any status other than 200 fails the expectation, and the caller gets a null reply instead of
    // a partial one.
    EXPECT_EQ(exchange.response.status, 200u) << module << "/" << command << " " << body;
    if (exchange.response.status != 200) {
        return nullptr;
    }
    // Moving the reply out leaves the exchange without it, which is fine because the exchange ends
    // here.
    return std::move(exchange.response.json);
}

std::int64_t PageClient::Code(std::string_view module, std::string_view command,
                              std::string_view body) const {
    return ErrorCodeOf(Call(module, command, body));
}

EngineHandle PageClient::Create(std::string_view module, std::string_view command,
                                std::string_view body) const {
    const JsonPtr reply = Call(module, command, body);
    EXPECT_EQ(ErrorCodeOf(reply), 0) << (reply ? JsonDumpText(reply.get()) : "no reply");
    const json_t* handle = reply ? json_object_get(reply.get(), "instanceID") : nullptr;
    // Gives 0 when the reply is null or instanceID is missing or not an integer.
    return json_is_integer(handle) ? static_cast<EngineHandle>(json_integer_value(handle)) : 0;
}

JsonPtr NewValueRequest(std::string_view data) {
    // "s%" takes a pointer and a length, so data need not end with a NUL. JsonAdopt takes the
    // reference json_pack returns.
    return JsonAdopt(json_pack(
        "{s:s%, s:s, s:I, s:I, s:I, s:I, s:b, s:b, s:I, s:s, s:[I]}", "data", data.data(),
        data.size(), "tag", "its tag", "extraKey", json_int_t{0}, "appAccessControl", json_int_t{0},
        "deviceLocality", json_int_t{0}, "sensitivityLevel", json_int_t{0}, "noStore", 0, "noRead",
        0, "creator", json_int_t{0}, "webOwnersJSON", R"(["127.0.0.1"])", "owners", json_int_t{0}));
}

std::string Text(const JsonPtr& value) {
    return JsonDumpText(value.get());
}

std::int64_t ErrorCodeOf(const JsonPtr& reply) {
    const json_t* code = reply ? json_object_get(reply.get(), "errorCode") : nullptr;
    // Gives -1 when there is no reply or errorCode is missing or not an integer.
    return json_is_integer(code) ? json_integer_value(code) : -1;
}

}  // namespace pellan::testing
