/*
 * Holds one https request's settings (URL, method, timeout, server key, headers) together with a
 * connection from the registry's connection factory, and moves through the states Idle, Sending
 * and ResponseReady. The setters change both the connection and the saved copies, and refuse while
 * a send is in flight. Send checks the URL against the allow-list, builds the body, sends it and
 * keeps the response. The two response readers copy it out only in ResponseReady. Cancelling a
 * send hands the old connection to the sending thread and builds a fresh one from the saved
 * settings.
 */
#include "engine/transport/TransportSession.h"

#include <jansson.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "engine/frame/BoundedText.h"
#include "engine/frame/EngineState.h"
#include "engine/plugins/connection/ConnectionFactory.h"
#include "engine/plugins/descriptors/DescriptorRequestBody.h"
#include "engine/plugins/descriptors/JsonHandles.h"
#include "engine/plugins/registry/ProviderRegistry.h"
#include "engine/startup/UrlAllowList.h"

namespace pellan {
namespace {

// A session advances the object-id counter by two and keeps the second value.
std::uint32_t DrawSessionId() noexcept {
    NextObjectId();
    return NextObjectId();
}

bool BeginsWithHttps(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    return url.size() >= kScheme.size() &&
           std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

TransportSession::TransportSession() noexcept : EngineObject(DrawSessionId()) {}

TransportSession::~TransportSession() = default;

void TransportSession::release() {
    // Any connection in flight is handed to the sending thread, with no replacement made, before
    // the session is deleted.
    CancelTransfer(false);
    delete this;
}

EngineStatus TransportSession::MakeConnection() {
    if (!Engine().providers) {
        return status::GeneralFailure;
    }
    auto* factory = Engine().providers->Fetch<ConnectionFactory>(ProviderKind::ConnectionFactory);
    if (factory == nullptr) {
        return status::GeneralFailure;
    }
    ConnectionProviderPtr connection(factory->CreateConnection());
    if (!connection) {
        return status::GeneralFailure;
    }
    EngineStatus status = kSuccess;
    // The saved URL, method and timeout are applied again, so a replacement made after a cancel
    // matches the old connection.
    connection->Initialise(status, url_.c_str(), method_, timeoutMs_);
    if (IsError(status)) {
        return status;
    }
    if (!serverKey_.empty()) {
        connection->SetServerKey(status, reinterpret_cast<const char*>(serverKey_.data()));
        if (IsError(status)) {
            return status;
        }
    }
    // Headers are replayed from the saved copy; on a failure the new connection's headers are
    // cleared and it is dropped.
    for (const HeaderEntry& header : headers_) {
        if (IsError(connection->AddHeader(&header))) {
            connection->ClearHeaders();
            return status::GeneralFailure;
        }
    }
    // connection_ is replaced only when every step succeeded; otherwise it keeps its earlier
    // value, which is null after a cancel.
    connection_ = std::move(connection);
    return kSuccess;
}

EngineStatus TransportSession::Initialise(const char* url, std::uint32_t method,
                                          std::uint32_t timeoutMs) {
    // The scheme is checked before anything is stored, so a rejected URL leaves the session
    // unchanged.
    if (url == nullptr || !BeginsWithHttps(url)) {
        return status::InvalidUrl;
    }
    try {
        url_ = url;
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    method_ = method;
    timeoutMs_ = timeoutMs;
    // MakeConnection reads url_, method_ and timeoutMs_, so they must be stored first.
    return MakeConnection();
}

EngineStatus TransportSession::SetServerKey(const char* serverKey) {
    if (serverKey == nullptr) {
        // A null or empty key leaves any earlier key in place, both on the connection and in
        // serverKey_.
        return kSuccess;
    }
    const std::size_t length = ::strnlen(serverKey, kMaxTransportServerKeyLength + 1);
    if (length > kMaxTransportServerKeyLength) {
        return status::StringTooLong;
    }
    if (length == 0) {
        return kSuccess;
    }
    // The old key is cleared first, so when the connection refuses the new key the session keeps
    // none.
    serverKey_.Clear();
    EngineStatus status = kSuccess;
    connection_->SetServerKey(status, serverKey);
    if (IsError(status)) {
        return status;
    }
    try {
        // The key is saved only after the connection accepted it, so MakeConnection replays only
        // keys that were taken.
        serverKey_ = SecureBuffer::FromText(std::string_view(serverKey, length));
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    return kSuccess;
}

EngineStatus TransportSession::CheckUsable(bool refuseWhileSending) const {
    // connection_ is null once a cancel failed to make a replacement; every call that checks it
    // then fails with GeneralFailure.
    if (!connection_) {
        return status::GeneralFailure;
    }
    // A change while another thread sends would alter the transfer in flight.
    if (refuseWhileSending && state_ == SessionState::Sending) {
        return status::WrongSessionState;
    }
    return kSuccess;
}

EngineStatus TransportSession::SetUrl(const char* url, const char* serverKey) {
    EngineStatus status = CheckUsable(true);
    if (IsError(status)) {
        return status;
    }
    if (url == nullptr || !BeginsWithHttps(url)) {
        return status::InvalidUrl;
    }
    // url_ is updated only after the connection accepted the new URL.
    status = connection_->SetUrl(url);
    if (IsError(status)) {
        return status;
    }
    try {
        url_ = url;
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    // The key follows SetServerKey's rules: a null or empty key keeps the earlier one.
    return SetServerKey(serverKey);
}

EngineStatus TransportSession::SetMethod(std::uint32_t method) {
    const EngineStatus status = CheckUsable(true);
    if (IsError(status)) {
        return status;
    }
    // Also kept in method_, so a replacement connection uses it.
    method_ = method;
    connection_->SetMethod(method);
    return kSuccess;
}

void TransportSession::ClearHeaders() noexcept {
    // Clears both the connection's headers and the saved copy that MakeConnection replays.
    connection_->ClearHeaders();
    headers_.clear();
}

EngineStatus TransportSession::SetHeaders(const char* headers) {
    EngineStatus status = CheckUsable(true);
    if (IsError(status)) {
        return status;
    }
    // The old headers go first, so an empty or failed call leaves the session with none.
    ClearHeaders();
    if (headers == nullptr || *headers == '\0') {
        return kSuccess;
    }
    json_error_t error;
    const JsonPtr root(json_loads(headers, 0, &error));
    // Text that does not parse to a JSON object, whether bad syntax or an array, is reported as
    // NullArgument.
    if (!json_is_object(root.get())) {
        return status::NullArgument;
    }
    try {
        const char* name;
        json_t* value;
        json_object_foreach(root.get(), name, value) {
            // A value that is not a string fails the whole call and leaves no headers.
            if (!json_is_string(value)) {
                ClearHeaders();
                return status::NullArgument;
            }
            const HeaderEntry entry{
                name, SecureBuffer::FromText({json_string_value(value), json_string_length(value)}),
                0};
            status = connection_->AddHeader(&entry);
            if (IsError(status)) {
                ClearHeaders();
                return status;
            }
        }
        // The saved copy is taken from the connection after every header was added, so the two
        // match.
        const auto added = connection_->Headers();
        headers_.assign(added.begin(), added.end());
    } catch (const std::bad_alloc&) {
        ClearHeaders();
        return status::OutOfMemory;
    }
    return kSuccess;
}

EngineStatus TransportSession::Send(const char* requestBody, std::uint32_t requestFormat,
                                    const char* descriptors, SendResult& result) {
    EngineStatus status = CheckUsable(false);
    if (IsError(status)) {
        return status;
    }
    // Send checks the sending state itself rather than through CheckUsable(true); both paths give
    // WrongSessionState.
    if (state_ == SessionState::Sending) {
        return status::WrongSessionState;
    }
    // Any earlier response is dropped, so a failure below leaves the session Idle with nothing to
    // read.
    response_.reset();
    state_ = SessionState::Idle;

    if (!Engine().urlAllowList) {
        return status::GeneralFailure;
    }
    // The stored URL is checked on every send, so a URL changed by SetUrl is checked again.
    status = Engine().urlAllowList->Check(url_);
    if (IsError(status)) {
        return status;
    }
    std::unique_ptr<RequestBody> body;
    status = CreateRequestBody(requestFormat, body);
    if (IsError(status)) {
        return status;
    }
    // Both texts are measured without a bound; the entry point has already checked them against
    // their limits.
    const auto bodyLength = static_cast<std::uint32_t>(std::strlen(requestBody));
    const auto descriptorsLength = static_cast<std::uint32_t>(std::strlen(descriptors));
    // The last argument tells the body whether the connection has a server key: 1 when it has one,
    // else 0.
    body->Initialise(status, bodyLength, requestBody, descriptorsLength, descriptors, url_.c_str(),
                     connection_->HasServerKey() ? 1 : 0);
    if (IsError(status)) {
        return status;
    }

    state_ = SessionState::Sending;
    // The connection gives up the engine lock for the transfer. When the request is cancelled
    // meanwhile, the session has already let go of this connection, may itself be gone, and
    // must not be touched again; the body and the response are this thread's own.
    ConnectionProvider* connection = connection_.get();
    std::unique_ptr<ConnectionResponse> response;
    connection->Send(status, body.get(), &response);
    // Only Aborted skips the state change below; any other result leaves the session Idle.
    if (status == status::Aborted) {
        return status;
    }
    state_ = SessionState::Idle;
    if (IsError(status)) {
        return status;
    }
    // A response without header text is a failure even when the send reported success.
    if (response == nullptr || !response->HasHeaderText()) {
        return status::GeneralFailure;
    }
    const std::size_t headerLength = response->HeaderText().size();
    // An oversized header gives StringTooLong and an oversized body GeneralFailure; the readers
    // check the same limits again.
    if (headerLength > kMaxResponseHeaderLength) {
        return status::StringTooLong;
    }
    const std::size_t bodyTextLength = response->BodyText().size();
    if (bodyTextLength > kMaxResponseBodyLength) {
        return status::GeneralFailure;
    }
    result.httpStatus = response->HttpStatus();
    // The sizes count the terminator Fetch writes: a 10-byte header reports 11. A response without
    // a body reports 0, yet reading it still needs a buffer of at least one byte.
    result.headerSize = static_cast<std::uint32_t>(headerLength + 1);
    result.bodySize = response->HasBody() ? static_cast<std::uint32_t>(bodyTextLength + 1) : 0;
    response_ = std::move(response);
    // The response is kept only after every check passed, and only then can it be read.
    state_ = SessionState::ResponseReady;
    return kSuccess;
}

EngineStatus TransportSession::Fetch(std::string_view text, std::uint32_t bufferSize,
                                     char* buffer) {
    // Room for the terminator is needed: a 5-byte text needs a buffer of at least 6.
    if (bufferSize < text.size() + 1) {
        return status::BufferTooSmall;
    }
    // For an empty text the copy is skipped and only the terminator is written.
    if (!text.empty() && !CopyAtOffset(buffer, 0, bufferSize, text.data(), text.size())) {
        return status::CopyFailed;
    }
    buffer[text.size()] = '\0';
    return kSuccess;
}

// Both parts of a response are read under the same conditions, checked in this order.
EngineStatus TransportSession::CheckResponseReadable(std::uint32_t bufferSize) const {
    const EngineStatus status = CheckUsable(false);
    if (IsError(status)) {
        return status;
    }
    if (state_ != SessionState::ResponseReady) {
        return status::WrongSessionState;
    }
    if (bufferSize == 0) {
        return status::BufferTooSmall;
    }
    return kSuccess;
}

EngineStatus TransportSession::GetResponseHeader(std::uint32_t bufferSize, char* buffer) const {
    const EngineStatus status = CheckResponseReadable(bufferSize);
    if (IsError(status)) {
        return status;
    }
    if (!response_ || !response_->HasHeaderText()) {
        return status::GeneralFailure;
    }
    const std::string_view text = response_->HeaderText();
    if (text.size() > kMaxResponseHeaderLength) {
        return status::StringTooLong;
    }
    return Fetch(text, bufferSize, buffer);
}

EngineStatus TransportSession::GetResponseBody(std::uint32_t bufferSize, char* buffer) const {
    const EngineStatus status = CheckResponseReadable(bufferSize);
    if (IsError(status)) {
        return status;
    }
    if (!response_) {
        return status::GeneralFailure;
    }
    // A response without body text reads as the empty text.
    const std::string_view text = response_->BodyText();
    if (text.size() > kMaxResponseBodyLength) {
        return status::GeneralFailure;
    }
    return Fetch(text, bufferSize, buffer);
}

EngineStatus TransportSession::Cancel() {
    return CancelTransfer(true);
}

EngineStatus TransportSession::CancelTransfer(bool replaceConnection) {
    // A session that is not sending is left alone with success, so release can call this on any
    // session.
    if (state_ != SessionState::Sending) {
        return kSuccess;
    }
    // From here the sending thread owns the old connection's end: its Send returns Aborted and
    // destroys it.
    EngineStatus status = kSuccess;
    // connection_ gives up the connection before Abort runs, so the session no longer owns it
    // whatever Abort reports.
    if (ConnectionProvider* aborted = connection_.release()) {
        aborted->Abort(status);
    }
    // A replacement is made only for Cancel, since release deletes the session next; when Abort
    // fails none is made and connection_ stays null.
    if (!IsError(status) && replaceConnection) {
        status = MakeConnection();
    }
    // The session goes Idle even when the abort or the replacement failed; later calls then find
    // connection_ null.
    state_ = SessionState::Idle;
    return status;
}

}  // namespace pellan
