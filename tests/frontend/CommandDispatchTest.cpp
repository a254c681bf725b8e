/*
 * Tests three steps: splitting a command path into module and command, the ordered command table,
 * and dispatching a split exchange to its handler. The split tests check which two segments become
 * module and command, and that a failed split clears both. The table test pins each row's
 * position, checks that its handler is non-null and not shared, and checks that FindCommand
 * returns the row's own address. Each dispatch test first runs Prepare, which splits the path and
 * installs an empty reply object. It then calls DispatchCommand and inspects the JSON reply, the
 * registry action and the status, because dispatch relies on the module and command the split
 * filled in.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "frontend/CommandDispatch.h"
#include "frontend/CommandTable.h"
#include "frontend/JsonHelpers.h"

namespace pellan {
namespace {

// Builds a POST exchange with empty headers and an empty body, so only the path differs between
// cases.
CommandExchange ExchangeFor(std::string path) {
    return CommandExchange("POST", std::move(path), "", SecureBuffer());
}

TEST(SplitCommandPath, TakesSegmentsTwoAndThree) {
    struct Case {
        const char* path;
        const char* module;
        const char* command;
    };
    // Segments are counted from the start, so the leading slash is optional. Anything after the
    // fourth segment is ignored, trailing slashes included:
    // "/quolm/security/securedata/getdata/extra" still yields "securedata" and "getdata".
    const Case cases[] = {
        {"/quolm/security/securedata/getdata", "securedata", "getdata"},
        {"quolm/security/securedata/getdata", "securedata", "getdata"},
        {"/quolm/security/securedata/getdata/extra", "securedata", "getdata"},
        {"/quolm/security/securedata/getdata/", "securedata", "getdata"},
        {"/quolm/security/securedata/getdata//", "securedata", "getdata"},
        // A doubled slash moves one slash into the next segment instead of adding an empty one.
        {"/quolm//security/securedata/getdata", "securedata", "getdata"},
        {"/quolm/security//securedata/getdata", "/securedata", "getdata"},
        {"a/b/c/d", "c", "d"},
        // Each segment keeps the slash it starts with, so a run of slashes pairs up.
        {"////////", "/", "/"},
    };
    for (const Case& c : cases) {
        CommandExchange exchange = ExchangeFor(c.path);
        // ASSERT ends the test at the first path that fails to split, because a failed split
        // empties module and command and comparing them would only repeat the failure.
        ASSERT_TRUE(SplitCommandPath(exchange)) << c.path;
        EXPECT_EQ(exchange.module, c.module) << c.path;
        EXPECT_EQ(exchange.command, c.command) << c.path;
    }
}

TEST(SplitCommandPath, FailsForFewerThanFourSegments) {
    // "////" pairs its slashes into two segments, fewer than the four needed, while eight slashes
    // give four and succeed above.
    const char* paths[] = {
        "",
        "/",
        "/quolm/security/securedata",
        "/quolm/security/securedata/",
        "quolm/security/securedata",
        "////",
    };
    for (const char* path : paths) {
        CommandExchange exchange = ExchangeFor(path);
        // Module and command start filled with a marker, to show that a failed split clears them
        // instead of leaving earlier values behind.
        exchange.module = "stale";
        exchange.command = "stale";
        EXPECT_FALSE(SplitCommandPath(exchange)) << path;
        EXPECT_TRUE(exchange.module.empty()) << path;
        EXPECT_TRUE(exchange.command.empty()) << path;
    }
}

// The rows are compared by position, so adding, removing or reordering a command means updating
// this list in the same order.
TEST(CommandTable, HoldsEveryCommandOnceInLookupOrder) {
    const std::pair<const char*, const char*> expected[] = {
        {"securedata", "createfromdata"},   {"securedata", "createfromsealeddata"},
        {"securedata", "changeextrakey"},   {"securedata", "getdata"},
        {"securedata", "getsealeddata"},    {"securedata", "gettag"},
        {"securedata", "getpolicy"},        {"securedata", "getowners"},
        {"securedata", "getcreator"},       {"securedata", "getwebowners"},
        {"securedata", "destroy"},          {"securestorage", "read"},
        {"securestorage", "write"},         {"securestorage", "delete"},
        {"securetransport", "open"},        {"securetransport", "seturl"},
        {"securetransport", "setmethod"},   {"securetransport", "setheaders"},
        {"securetransport", "sendrequest"}, {"securetransport", "abort"},
        {"securetransport", "destroy"},     {"control", "keepalive"},
    };
    const auto rows = CommandTable();
    // Checking the size first keeps the indexed comparisons below from reading past either array.
    ASSERT_EQ(rows.size(), std::size(expected));
    std::set<CommandHandler> handlers;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].module, expected[i].first) << "row " << i + 1;
        EXPECT_EQ(rows[i].command, expected[i].second) << "row " << i + 1;
        ASSERT_NE(rows[i].handler, nullptr) << "row " << i + 1;
        // std::set::insert reports false in .second for a value already present, which flags two
        // rows that share one handler.
        EXPECT_TRUE(handlers.insert(rows[i].handler).second)
            << "row " << i + 1 << " shares its handler with another row";
        // FindCommand must return a pointer into the table itself, and comparing addresses checks
        // that.
        EXPECT_EQ(FindCommand(expected[i].first, expected[i].second), &rows[i]);
    }
}

class Dispatch : public ::testing::Test {
  protected:
    // As the pipeline hands it over: split, with an empty reply object.
    static void Prepare(CommandExchange& exchange) {
        // The reply object is installed before the split, as the pipeline does, so handlers have
        // an object to write into.
        exchange.response.json = JsonNewObject();
        EXPECT_TRUE(SplitCommandPath(exchange)) << exchange.request.path;
    }
};

TEST_F(Dispatch, KeepaliveAnswersErrorCodeZeroAndNothingElse) {
    CommandExchange exchange = ExchangeFor("/quolm/security/control/keepalive");
    Prepare(exchange);
    ASSERT_TRUE(DispatchCommand(exchange));
    // The exact text also pins the dump format: spaced separators and no other members.
    EXPECT_EQ(JsonDumpText(exchange.response.json.get()), R"({"errorCode": 0})");
    EXPECT_EQ(exchange.action, RegistryAction::None);
    EXPECT_EQ(exchange.response.status, 0u) << "the pipeline alone decides the status";
}

TEST_F(Dispatch, KeepaliveWithoutAReplyObjectStillSucceeds) {
    CommandExchange exchange = ExchangeFor("/quolm/security/control/keepalive");
    // The reply json is left unset here, so the keepalive handler must cope with a null reply and
    // still report success.
    ASSERT_TRUE(SplitCommandPath(exchange));
    EXPECT_TRUE(DispatchCommand(exchange));
}

TEST_F(Dispatch, UnknownNamesLeaveTheReplyUntouched) {
    // Lookup is exact and case-sensitive, and a trailing space counts as part of the command. A
    // doubled slash makes the module "/securedata", which matches nothing. A command valid in one
    // module, such as keepalive or destroy, is refused under another.
    const char* paths[] = {
        "/quolm/security/SecureData/getdata",   "/quolm/security/securedata/GetData",
        "/quolm/security/control/Keepalive",    "/quolm/security/unknown/getdata",
        "/quolm/security/securedata/keepalive", "/quolm/security/securestorage/destroy",
        "/quolm/security/securedata/getdata ",  "/quolm/security//securedata/getdata",
    };
    for (const char* path : paths) {
        CommandExchange exchange = ExchangeFor(path);
        Prepare(exchange);
        EXPECT_FALSE(DispatchCommand(exchange)) << path;
        // "{}" shows that an unmatched name writes nothing into the reply.
        EXPECT_EQ(JsonDumpText(exchange.response.json.get()), "{}") << path;
    }
}

TEST_F(Dispatch, NothingIsDispatchedAfterAFailedSplit) {
    CommandExchange exchange = ExchangeFor("/quolm/security/control");
    exchange.response.json = JsonNewObject();
    EXPECT_FALSE(SplitCommandPath(exchange));
    // The failed split left module and command empty, so dispatch finds no row and returns false.
    EXPECT_FALSE(DispatchCommand(exchange));
    EXPECT_EQ(JsonDumpText(exchange.response.json.get()), "{}");
}

// Until their modules arrive, the handlers answer with a code of their own, never with a
// silent success.
TEST_F(Dispatch, EveryRowReachesAHandlerThatWritesErrorCode) {
    for (const CommandRow& row : CommandTable()) {
        const std::string path =
            "/quolm/security/" + std::string(row.module) + "/" + std::string(row.command);
        CommandExchange exchange = ExchangeFor(path);
        Prepare(exchange);
        ASSERT_TRUE(DispatchCommand(exchange)) << path;
        // json_object_get returns null for a missing member and json_is_integer(null) is false, so
        // a handler that writes no errorCode fails here.
        const json_t* code = json_object_get(exchange.response.json.get(), "errorCode");
        ASSERT_TRUE(json_is_integer(code)) << path;
        if (row.module == "control") {
            EXPECT_EQ(json_integer_value(code), 0) << path;
        } else {
            EXPECT_NE(json_integer_value(code), 0) << path;
        }
    }
}

}  // namespace
}  // namespace pellan
