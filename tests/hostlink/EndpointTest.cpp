/*
 * These tests drive an endpoint made by CpCreate against the LinkFixture test host, with a
 * CallbackRecorder supplying the callback table and recording every callback. Most tests call
 * Connect first: the host starts listening, the endpoint is created, and the test waits for the
 * first state callback and for the Hello the endpoint sends. The host sends requests, which reach
 * the recorder. The endpoint sends replies through its function table, and the host reads them
 * back by request id and decodes them. RoundTrip sends one request and waits for it, so the test
 * knows earlier host messages have been read before it asserts on them.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "hostlink/codec/HostMessages.h"
#include "hostlink/endpoint/CpTypes.h"
#include "hostlink/transport/CpFactory.h"
#include "tests/hostlink/support/ByteHelpers.h"
#include "tests/hostlink/support/CallbackRecorder.h"
#include "tests/hostlink/support/CodecEquality.h"
#include "tests/hostlink/support/LinkFixture.h"

namespace Quolm::VESKA::Common::testing {
namespace {

// Builds a request addressed to "quolm/security" with the client as its source. Its methodCode of
// 3 reaches the recorder as "POST", and its target reaches it as the path. The body defaults to
// "{}".
Request SampleRequest(std::uint32_t id, std::string_view client, std::string_view body = "{}") {
    return Request{.addresses = {.destination = "quolm/security", .source = client},
                   .requestId = id,
                   .methodCode = 3,
                   .headerBlock = "Origin: https://a.example\r\n",
                   .target = "/quolm/security/securedata/createfromdata",
                   .body = AsBytes(body)};
}

// Compares only the first byte with the kind, so the message must not be empty.
bool IsKind(MessageBytes message, MessageKind kind) {
    return message.front() == static_cast<std::uint8_t>(kind);
}

class EndpointTest : public LinkFixture {
  protected:
    // The endpoint is destroyed first, while the host is still up. object_ may be null here,
    // because some tests never reach a successful CpCreate. CpDestroy(nullptr) is also called
    // directly in a test below.
    void TearDown() override {
        CpDestroy(object_);
        host_.reset();
        LinkFixture::TearDown();
    }

    // The host listening, the endpoint connected and greeted.
    void Connect() {
        StartHost();
        ASSERT_EQ(CpCreate(recorder_.table(), &object_), kCpOk);
        ASSERT_NE(object_, nullptr);
        // State callback 1 is the connected state. The endpoint only reaches it after its link to
        // the host is up.
        ASSERT_TRUE(recorder_.WaitForStates(1));
        ASSERT_TRUE(
            host_->WaitForMessage([](MessageBytes m) { return IsKind(m, MessageKind::Hello); }));
    }

    // Sends a request and waits until the endpoint has handed it on: everything the host sent
    // before it has been handled by then.
    void RoundTrip(std::uint32_t id) {
        // The source "sync" becomes the route for replies to this id.
        // SecondReplyForOneIdGoesOutUnaddressed checks that destination.
        ASSERT_TRUE(host_->SendRequest(RequestKind::Command, SampleRequest(id, "sync")));
        ASSERT_TRUE(recorder_.WaitForRequest(id));
    }

    // Sends status 200 with a header length of 0 and no header text. The body length is the view's
    // size. Each table call here takes the endpoint as its last argument.
    std::int32_t Reply(std::uint64_t id, std::string_view body) {
        return object_->SendCommandResponse(id, 200, 0, "", static_cast<std::uint32_t>(body.size()),
                                            body.data(), object_);
    }

    CallbackRecorder recorder_;
    // Stays null until CpCreate succeeds. The HostNotInstalled test sets it itself to check that
    // CpCreate writes null back.
    CpObject* object_ = nullptr;
};

TEST_F(EndpointTest, ConnectionNoticeSendsOneHelloWhateverFollows) {
    Connect();
    // Kinds the endpoint ignores, then a request as a marker that all of them were read.
    ASSERT_TRUE(host_->Send(Build(ResponseKind::Command, Response{.requestId = 1})));
    ASSERT_TRUE(host_->Send(Build(ResponseKind::Authorization, Response{.requestId = 1})));
    // A raw nine-byte message. Its first byte, which is where IsKind reads the kind, is 8, and the
    // rest are zero.
    const std::uint8_t kindEight[] = {8, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(host_->Send(kindEight));
    // Only after the marker request is seen can the counts below include all three ignored
    // messages.
    RoundTrip(1);

    EXPECT_EQ(host_->CountReceived(MessageKind::Hello), 1U);
    EXPECT_EQ(recorder_.states(), std::vector<std::int32_t>{1});
    // GetState returns the same value as the single state callback.
    EXPECT_EQ(object_->GetState(nullptr, object_), 1);
    const auto hello =
        host_->WaitForMessage([](MessageBytes m) { return IsKind(m, MessageKind::Hello); });
    // WaitForMessage returns the Hello already received, so this checks the length of that one
    // message.
    EXPECT_EQ(hello->size(), 46U);
}

TEST_F(EndpointTest, AcknowledgedRegistrationsAndTokenLinkReachTheHost) {
    Connect();
    // Register sends a DispatcherRegister with flag 1 and RegisterFlag0 one with flag 0, in call
    // order. The loop below collects these as {1, 0}.
    EXPECT_EQ(object_->Register("auth/quolm/security", nullptr, object_), kCpOk);
    EXPECT_EQ(object_->RegisterFlag0("quolm/security", object_), kCpOk);
    EXPECT_EQ(object_->LinkAccessToken("quolm/security", "auth/quolm/security", object_), kCpOk);
    // The token link is sent last, so once it arrives both registrations are in Received.
    ASSERT_TRUE(host_->WaitForMessage(
        [](MessageBytes m) { return IsKind(m, MessageKind::ResourceAccessTokenFlag1); }));

    EXPECT_EQ(host_->RegisteredAddresses(),
              (std::vector<std::string>{"auth/quolm/security", "quolm/security"}));
    EXPECT_EQ(host_->TokenLinks(), (std::vector<std::pair<std::string, std::string>>{
                                       {"quolm/security", "auth/quolm/security"}}));
    std::vector<std::uint8_t> flags;
    const auto received = host_->Received();
    for (const Message& m : received) {
        if (IsKind(m, MessageKind::DispatcherRegister)) {
            flags.push_back(DecodeDispatcherRegister(m).flag);
        }
    }
    EXPECT_EQ(flags, (std::vector<std::uint8_t>{1, 0}));
}

TEST_F(EndpointTest, RegistrationWithoutTheRightAcknowledgementFailsAfterTheWait) {
    Connect();
    // Two failing cases: the host sends no acknowledgement, or sends 5. In each, Register waits
    // and then returns kCpFailed. value_or(0) only labels the message for the empty case.
    for (const std::optional<std::uint32_t> acknowledgement :
         {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{5}}) {
        host_->SetAcknowledgement(acknowledgement);
        EXPECT_EQ(object_->Register("quolm/security", nullptr, object_), kCpFailed)
            << "acknowledgement " << acknowledgement.value_or(0);
    }
    // The withdrawn entries do not swallow a later acknowledgement.
    host_->SetAcknowledgement(3);
    EXPECT_EQ(object_->Register("quolm/security", nullptr, object_), kCpOk);
}

TEST_F(EndpointTest, RepliesFollowTheirRequestsRouteEvenAfterReconnection) {
    Connect();
    // The command carries the body "abc" and source client-7. The authorization request has source
    // client-8 and destination "auth/quolm/security".
    ASSERT_TRUE(host_->SendRequest(RequestKind::Command, SampleRequest(7, "client-7", "abc")));
    Request authorization = SampleRequest(8, "client-8");
    authorization.addresses.destination = "auth/quolm/security";
    ASSERT_TRUE(host_->SendRequest(RequestKind::Authorization, authorization));
    ASSERT_TRUE(recorder_.WaitForRequest(8));

    const auto calls = recorder_.requests();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_TRUE(calls[0].command);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].path, "/quolm/security/securedata/createfromdata");
    EXPECT_EQ(calls[0].headers, "Origin: https://a.example\r\n");
    EXPECT_EQ(calls[0].body, "abc");
    EXPECT_FALSE(calls[1].command);
    // For an authorization the recorded path is the request's destination address, not its target.
    EXPECT_EQ(calls[1].path, "auth/quolm/security");

    // States go 1, 0, 1: connected, dropped, and connected again after the endpoint reconnects.
    host_->CloseConnection();
    ASSERT_TRUE(recorder_.WaitForStates(3));
    EXPECT_EQ(recorder_.states(), (std::vector<std::int32_t>{1, 0, 1}));

    // Both replies are sent after the reconnection. Their routes recorded on the first connection
    // still apply. The command reply goes to client-7 from "quolm/security", and the authorization
    // reply goes to client-8 from the auth address.
    EXPECT_EQ(Reply(7, "late"), kCpOk);
    // Header length 4 matches the four characters of "A: b". Status 403 goes out with no body.
    EXPECT_EQ(object_->SendAuthorizationResponse(8, 403, 4, "A: b", 0, nullptr, object_), kCpOk);
    const auto reply = host_->WaitForReply(7);
    ASSERT_TRUE(reply);
    const Response command = DecodeResponse(*reply);
    EXPECT_TRUE(IsKind(*reply, MessageKind::CommandResponse));
    EXPECT_EQ(command.addresses,
              (MessageAddresses{.destination = "client-7", .source = "quolm/security"}));
    EXPECT_EQ(command.status, 200);
    EXPECT_TRUE(SameBytes(command.body, AsBytes("late")));
    const auto second = host_->WaitForReply(8);
    ASSERT_TRUE(second);
    EXPECT_TRUE(IsKind(*second, MessageKind::AuthorizationResponse));
    EXPECT_EQ(DecodeResponse(*second).addresses,
              (MessageAddresses{.destination = "client-8", .source = "auth/quolm/security"}));
    EXPECT_EQ(DecodeResponse(*second).headerBlock, "A: b");
}

TEST_F(EndpointTest, SecondReplyForOneIdGoesOutUnaddressed) {
    Connect();
    RoundTrip(9);
    EXPECT_EQ(Reply(9, "one"), kCpOk);
    EXPECT_EQ(Reply(9, "two"), kCpOk);
    // The second argument picks the first or the second reply carrying id 9.
    const auto first = host_->WaitForReply(9, 0);
    const auto second = host_->WaitForReply(9, 1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(DecodeResponse(*first).addresses.destination, "sync");
    // The first reply used the route for id 9, so the second goes out with empty addresses.
    EXPECT_EQ(DecodeResponse(*second).addresses, MessageAddresses{});
}

TEST_F(EndpointTest, ReplyTextsStopAtTheirFirstNul) {
    Connect();
    RoundTrip(4);
    // sizeof counts the embedded NUL, the trailing text and the final NUL: 12 bytes for each
    // array. The endpoint cuts each text at its first NUL, leaving "X: 1\r\n" and "{}".
    const char body[] = "{}\0trailing";
    const char headers[] = "X: 1\r\n\0junk";
    EXPECT_EQ(
        object_->SendCommandResponse(4, 200, sizeof(headers), headers, sizeof(body), body, object_),
        kCpOk);
    const auto reply = host_->WaitForReply(4);
    ASSERT_TRUE(reply);
    EXPECT_EQ(DecodeResponse(*reply).headerBlock, "X: 1\r\n");
    EXPECT_TRUE(SameBytes(DecodeResponse(*reply).body, AsBytes("{}")));
}

TEST_F(EndpointTest, ConnectionRoutesLiveFromOpenToTheHostsClose) {
    Connect();
    // A close for a handle never opened is reported and changes nothing else.
    ASSERT_TRUE(host_->Send(Build(ConnectionClose{.handle = 99, .reason = 3})));
    ASSERT_TRUE(host_->Send(Build(ConnectionOpen{
        .addresses = {.destination = "quolm/security", .source = "peer"}, .handle = 5})));
    // Two callbacks by now: the close for 99 and the open for 5, whose text is the destination.
    ASSERT_TRUE(recorder_.WaitForConnectionCalls(2));
    const std::uint8_t data[] = {'h', 'i'};
    EXPECT_EQ(object_->SendData(5, sizeof(data), data, object_), kCpOk);
    // The endpoint's own close goes to the host with reason 2. Every ConnectionClose collected
    // below is checked for that reason.
    EXPECT_EQ(object_->CloseConnection(5, nullptr, object_), kCpOk);
    ASSERT_TRUE(host_->Send(Build(ConnectionClose{.handle = 5, .reason = 1})));
    ASSERT_TRUE(recorder_.WaitForConnectionCalls(3));
    // The route goes only after the close callback has returned; a message behind the close
    // shows the reader is past it.
    RoundTrip(6);
    // The route for handle 5 is gone, so this data goes out with empty addresses.
    EXPECT_EQ(object_->SendData(5, sizeof(data), data, object_), kCpOk);

    const auto calls = recorder_.connectionCalls();
    EXPECT_EQ(calls[0].what, "close");
    EXPECT_EQ(calls[0].handle, 99U);
    EXPECT_EQ(calls[0].text, "Connection closed unexpectedly");
    EXPECT_EQ(calls[1].text, "quolm/security");
    EXPECT_EQ(calls[2].text, "Client Closed Connection");

    // This empty-destination data message is the last one sent, so Received then holds the whole
    // sequence. The expected list is data and close on the route, then the unrouted data.
    ASSERT_TRUE(host_->WaitForMessage([](MessageBytes m) {
        return IsKind(m, MessageKind::ConnectionData) && ReadDestination(m).empty();
    }));
    const auto received = host_->Received();
    std::vector<MessageAddresses> sent;
    for (const Message& m : received) {
        if (IsKind(m, MessageKind::ConnectionData) || IsKind(m, MessageKind::ConnectionClose)) {
            sent.push_back(ReadAddresses(m));
            if (IsKind(m, MessageKind::ConnectionClose)) {
                EXPECT_EQ(ReadCloseReason(m), 2);
            }
        }
    }
    const MessageAddresses routed{.destination = "peer", .source = "quolm/security"};
    EXPECT_EQ(sent, (std::vector<MessageAddresses>{routed, routed, MessageAddresses{}}));
}

TEST_F(EndpointTest, RequestWhoseBodyRunsPastTheMessageIsDroppedWithoutRoute) {
    Connect();
    Message truncated = Build(RequestKind::Command, SampleRequest(11, "client-11", "body"));
    // Dropping the last byte makes the body run one byte past the message. The endpoint drops the
    // request: no callback, and no route for id 11.
    truncated.pop_back();
    ASSERT_TRUE(host_->Send(truncated));
    RoundTrip(12);

    const auto calls = recorder_.requests();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].id, 12U);
    // With no route kept, the reply to 11 still sends, but with empty addresses.
    EXPECT_EQ(Reply(11, "x"), kCpOk);
    const auto reply = host_->WaitForReply(11);
    ASSERT_TRUE(reply);
    EXPECT_EQ(DecodeResponse(*reply).addresses, MessageAddresses{});
}

TEST_F(EndpointTest, RevocationsSendOrRefuseByTokenLength) {
    Connect();
    EXPECT_EQ(object_->RevokeToken("token-1", object_), kCpOk);
    // A token of 40000 characters is refused before anything is sent. After RoundTrip, only the
    // "token-1" revocation has reached the host.
    const std::string tooLong(40000, 't');
    EXPECT_EQ(object_->RevokeToken(tooLong.c_str(), object_), kCpFailed);
    const auto revoked = host_->WaitForMessage(
        [](MessageBytes m) { return IsKind(m, MessageKind::RevokeAccessToken); });
    ASSERT_TRUE(revoked);
    EXPECT_EQ(DecodeRevokeAccessToken(*revoked).token, "token-1");
    RoundTrip(13);
    EXPECT_EQ(host_->CountReceived(MessageKind::RevokeAccessToken), 1U);
}

TEST_F(EndpointTest, OperationsOnAMissingTableFail) {
    // A null out-pointer fails before any endpoint is made.
    EXPECT_EQ(CpCreate(recorder_.table(), nullptr), kCpFailed);
    // A zeroed object with size 0 stands for something that is not an endpoint. CpDestroy on it,
    // or on null, must return without touching the real endpoint made by Connect.
    CpObject notAnEndpoint{};
    notAnEndpoint.size = 0;
    CpDestroy(nullptr);
    CpDestroy(&notAnEndpoint);
    Connect();
    EXPECT_EQ(object_->GetState(nullptr, nullptr), kCpFailed);
    EXPECT_EQ(object_->Register("x", nullptr, &notAnEndpoint), kCpFailed);
    // A header length of 3 with a null header pointer is refused.
    EXPECT_EQ(object_->SendCommandResponse(1, 200, 3, nullptr, 0, nullptr, object_), kCpFailed);
}

TEST_F(EndpointTest, HostNotInstalledGivesMinusThreeAndNoEndpoint) {
    UninstallHost();
    // Seeded with a non-null value so the test shows CpCreate writes null back when the host is
    // not installed.
    object_ = reinterpret_cast<CpObject*>(&recorder_);
    EXPECT_EQ(CpCreate(recorder_.table(), &object_), kCpHostNotInstalled);
    EXPECT_EQ(object_, nullptr);
}

}  // namespace
}  // namespace Quolm::VESKA::Common::testing
