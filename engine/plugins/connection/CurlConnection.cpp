/*
 * Carries out one HTTPS request per Send on a libcurl easy handle. Send marks itself in AbortState
 * and runs Transfer, which sets the URL, body, method, time-outs, callbacks, server authentication
 * and headers in that order. Transfer then performs the request with the engine lock released.
 * CleanUpAfterSend runs after every Send: it resets the handle, drops the header list and
 * collector data, deletes the pin file and removes once-headers. AbortState decides whether Send
 * or Abort deletes the object.
 */
#include "engine/plugins/connection/CurlConnection.h"

#include <cstring>
#include <new>
#include <string_view>

#include "engine/frame/EngineLock.h"
#include "engine/frame/EngineState.h"
#include "engine/plugins/connection/CurlGlobal.h"
#include "engine/plugins/connection/PinFile.h"
#include "engine/plugins/connection/TransferRules.h"
#include "engine/plugins/descriptors/RequestBody.h"

namespace pellan {
namespace {

// Sets options one after the other, stopping at the first that libcurl refuses.
class Options {
  public:
    // The first refused option sticks: later Set calls are skipped, and Status reports
    // TransferFailed.
    explicit Options(CURL* curl) noexcept : curl_(curl) {}

    template <typename T>
    Options& Set(CURLoption option, T value) noexcept {
        if (ok_) {
            ok_ = curl_easy_setopt(curl_, option, value) == CURLE_OK;
        }
        return *this;
    }
    EngineStatus Status() const noexcept { return ok_ ? kSuccess : status::TransferFailed; }

  private:
    CURL* curl_;
    bool ok_ = true;
};

}  // namespace

CurlConnection::~CurlConnection() {
    // Only reached with a send still pending when the object is torn down by its owner.
    DeletePinFile(pinFilePath_);
}

void CurlConnection::Initialise(EngineStatus& status, const char* url, std::uint32_t method,
                                std::uint32_t timeoutMs) {
    // A failed copy of the url is also reported as GeneralFailure.
    status = SetUrl(url);
    if (IsError(status)) {
        status = status::GeneralFailure;
        return;
    }
    method_ = method;
    timeoutMs_ = timeoutMs;
    // Global libcurl initialisation must precede curl_easy_init. A null handle makes later
    // transfers fail with TransferFailed.
    status = EnsureCurlGlobalInit();
    if (IsError(status)) {
        return;
    }
    curl_.reset(curl_easy_init());
    status = curl_ ? kSuccess : status::GeneralFailure;
}

void CurlConnection::Abort(EngineStatus& status) {
    status = kSuccess;
    // Abort returns true when a Send is in flight. That Send sees the mark in EndSend and deletes
    // the object itself.
    if (!abort_.Abort()) {
        // No send will come back for this object; the caller has already let go of it.
        delete this;
    }
}

void CurlConnection::SetServerKey(EngineStatus& status, const char* text) {
    if (text == nullptr) {
        status = status::NullArgument;
        return;
    }
    // At most kMaxServerKeyLength + 1 characters are read. A text of 65537 characters is therefore
    // caught without scanning to its end.
    const std::size_t length = ::strnlen(text, kMaxServerKeyLength + 1);
    if (length == 0 || length > kMaxServerKeyLength) {
        status = status::InvalidServerKey;
        return;
    }
    // The old key is dropped before the new text is checked.
    serverKey_.Clear();
    SetServerKeyPem(status, static_cast<std::uint32_t>(length), text);
}

void CurlConnection::BuildHeaderList(EngineStatus& status) {
    // The list is built locally, so headerList_ is replaced only when every line was appended.
    CurlSlistPtr list;
    status = headers_.AppendLines(list);
    if (IsError(status)) {
        return;
    }
    headerList_ = std::move(list);
    // This runs after ApplyRequestOptions, so its HTTPHEADER replaces the null list set there.
    if (headerList_) {
        status = Options(curl_.get()).Set(CURLOPT_HTTPHEADER, headerList_.get()).Status();
    }
}

bool CurlConnection::ApplyTlsSettings() {
    // Sets the cipher list, with TLS 1.0 as the lowest version.
    return !IsError(Options(curl_.get())
                        .Set(CURLOPT_SSL_CIPHER_LIST, kCipherList)
                        .Set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1))
                        .Status());
}

void CurlConnection::Send(EngineStatus& status, RequestBody* body,
                          std::unique_ptr<ConnectionResponse>* response) {
    // Marking the send first means an Abort arriving during the transfer leaves deletion to this
    // thread.
    abort_.BeginSend();
    std::unique_ptr<ConnectionResponse> made;
    EngineStatus result = status::GeneralFailure;
    try {
        // made is local, and *response is written only after the abort check. A null response
        // pointer makes Transfer fail.
        result = Transfer(body, response != nullptr, made);
    } catch (const std::bad_alloc&) {
        result = status::OutOfMemory;
    }
    // Cleanup runs on every outcome. Its error replaces only a success.
    const EngineStatus cleanup = CleanUpAfterSend();
    if (!IsError(result) && IsError(cleanup)) {
        result = cleanup;
    }
    if (abort_.EndSend()) {
        // The session let go of this object when it aborted; nobody else will release it.
        delete this;
        // status is the caller's variable, so writing it after delete this touches no member.
        status = status::Aborted;
        return;
    }
    if (!IsError(result)) {
        *response = std::move(made);
    }
    status = result;
}

EngineStatus CurlConnection::Transfer(RequestBody* body, bool haveResponseOut,
                                      std::unique_ptr<ConnectionResponse>& response) {
    CURL* curl = curl_.get();
    // The handle is null when Initialise failed.
    if (curl == nullptr) {
        return status::TransferFailed;
    }
    if (body == nullptr || !haveResponseOut) {
        return status::GeneralFailure;
    }
    // Drops the header list and collected data of an earlier send.
    headerList_.reset();
    collector_.Reset();

    // Each send opens and then closes its own connection.
    EngineStatus result = Options(curl)
                              .Set(CURLOPT_FORBID_REUSE, 1L)
                              .Set(CURLOPT_FRESH_CONNECT, 1L)
                              // A resumed TLS session would not be a new one.
                              .Set(CURLOPT_SSL_SESSIONID_CACHE, 0L)
                              .Set(CURLOPT_URL, url_.c_str())
                              .Status();
    if (IsError(result)) {
        return result;
    }

    // The body's own text is sent in place: the body outlives the transfer, and the handle is
    // reset before Send returns, so libcurl keeps no pointer to it.
    const std::string_view text = body->BodyText();
    const bool hasBody = !text.empty();
    if (hasBody) {
        // Bodies of kMaxRequestBodyLength bytes or more are refused before any option is set.
        if (text.size() >= kMaxRequestBodyLength) {
            return status::CopyFailed;
        }
        result = Options(curl)
                     .Set(CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()))
                     .Set(CURLOPT_POSTFIELDS, text.data())
                     .Status();
    } else {
        // Without this, POSTFIELDSIZE would not be 0 for a request that has no body.
        result = Options(curl).Set(CURLOPT_POSTFIELDSIZE, 0L).Status();
    }
    if (IsError(result)) {
        return result;
    }

    result = ApplyRequestOptions(hasBody, body->GetPinningMode());
    if (IsError(result)) {
        return result;
    }
    // The body's headers join the connection's own entries, and the list is built from all of
    // them.
    for (const HeaderEntry& header : body->Headers()) {
        result = AddHeader(&header);
        if (IsError(result)) {
            return result;
        }
    }
    // With no entries, HTTPHEADER stays null as set by ApplyRequestOptions.
    if (!headers_.empty()) {
        BuildHeaderList(result);
        if (IsError(result)) {
            return result;
        }
    }

    CURLcode code = CURLE_OK;
    {
        // The engine lock is released only around the transfer, so Abort can run meanwhile. It is
        // taken back when the scope ends.
        EngineLockRelease unlocked(Engine().lock);
        code = curl_easy_perform(curl);
    }

    // An abort wins over any transfer result, including success.
    if (abort_.Aborted()) {
        return status::Aborted;
    }
    if (code != CURLE_OK) {
        // A body refused by the collector as too large becomes StringTooLong. Other libcurl errors
        // are mapped.
        return collector_.BodyTooLarge() ? status::StringTooLong : MapTransferResult(code);
    }
    return BuildResponse(response);
}

EngineStatus CurlConnection::ApplyRequestOptions(bool hasBody, PinningMode pinningMode) {
    CURL* curl = curl_.get();
    EngineStatus result = ApplyMethod(hasBody);
    if (IsError(result)) {
        return result;
    }
    // The same limit, derived from the milliseconds, applies to both connecting and the whole
    // transfer.
    const long timeout = TransferTimeoutSeconds(timeoutMs_);
    // Only https is allowed, redirects are not followed, and every callback feeds collector_.
    result = Options(curl)
                 .Set(CURLOPT_PROTOCOLS_STR, "https")
                 .Set(CURLOPT_REDIR_PROTOCOLS_STR, "https")
                 .Set(CURLOPT_TIMEOUT, timeout)
                 .Set(CURLOPT_CONNECTTIMEOUT, timeout)
                 .Set(CURLOPT_NOSIGNAL, 1L)
                 .Set(CURLOPT_FOLLOWLOCATION, 0L)
                 .Set(CURLOPT_WRITEFUNCTION, &ResponseCollector::OnBody)
                 .Set(CURLOPT_WRITEDATA, &collector_)
                 .Set(CURLOPT_HEADERFUNCTION, &ResponseCollector::OnHeader)
                 .Set(CURLOPT_HEADERDATA, &collector_)
                 .Set(CURLOPT_XFERINFOFUNCTION, &ResponseCollector::OnProgress)
                 .Set(CURLOPT_NOPROGRESS, 0L)
                 .Set(CURLOPT_XFERINFODATA, &collector_)
                 .Set(CURLOPT_HTTPHEADER, headerList_.get())
                 // The trust anchors are the shared trust store's alone, never libcurl's own
                 // bundle.
                 .Set(CURLOPT_CAINFO, static_cast<const char*>(nullptr))
                 .Set(CURLOPT_CAPATH, static_cast<const char*>(nullptr))
                 .Status();
    if (IsError(result)) {
        return result;
    }
    result = ApplyServerAuthentication(pinningMode);
    if (IsError(result)) {
        return result;
    }
    // The TLS settings come last, after server authentication.
    return ApplyTlsSettings() ? kSuccess : status::TransferFailed;
}

EngineStatus CurlConnection::ApplyMethod(bool hasBody) {
    CURL* curl = curl_.get();
    switch (method_) {
        case method::Get:
            // POSTFIELDS would make libcurl send a POST. Naming the method "GET" keeps the body,
            // whereas HTTPGET would drop it.
            return hasBody ? Options(curl).Set(CURLOPT_CUSTOMREQUEST, "GET").Status()
                           : Options(curl).Set(CURLOPT_HTTPGET, 1L).Status();
        case method::Post:
            return Options(curl).Set(CURLOPT_POST, 1L).Status();
        case method::Put:
            return Options(curl).Set(CURLOPT_CUSTOMREQUEST, "PUT").Status();
        case method::Delete:
            return Options(curl).Set(CURLOPT_CUSTOMREQUEST, "DELETE").Status();
        case method::Head:
            // A HEAD answer announces a body it does not carry; without NOBODY libcurl would
            // wait for that body until the time-out.
            return Options(curl)
                .Set(CURLOPT_CUSTOMREQUEST, "HEAD")
                .Set(CURLOPT_NOBODY, 1L)
                .Status();
        case method::Options:
            return Options(curl).Set(CURLOPT_CUSTOMREQUEST, "OPTIONS").Status();
        default:
            // Method indexes outside 0-5 are refused.
            return status::InvalidMethod;
    }
}

EngineStatus CurlConnection::ApplyServerAuthentication(PinningMode pinningMode) {
    CURL* curl = curl_.get();
    switch (pinningMode) {
        case PinningMode::None:
            // Without pinning, the usual certificate chain check applies.
            return Options(curl).Set(CURLOPT_SSL_VERIFYPEER, 1L).Status();
        case PinningMode::PinOnly:
        case PinningMode::PinAndVerify:
            break;
        default:
            return status::GeneralFailure;
    }
    // A pin without a key to pin to could only fail the handshake later.
    if (!HasServerKey()) {
        return status::TlsFailed;
    }
    // PinOnly relies on the key pin alone, while PinAndVerify also checks the chain.
    const long verify = pinningMode == PinningMode::PinAndVerify ? 1L : 0L;
    EngineStatus result = Options(curl).Set(CURLOPT_SSL_VERIFYPEER, verify).Status();
    if (IsError(result)) {
        return result;
    }
    // The key is written to the file named by pinFilePath_, which CleanUpAfterSend deletes.
    result = WritePinFile(serverKey_, pinFilePath_);
    if (IsError(result)) {
        return result;
    }
    return Options(curl).Set(CURLOPT_PINNEDPUBLICKEY, pinFilePath_.c_str()).Status();
}

EngineStatus CurlConnection::BuildResponse(std::unique_ptr<ConnectionResponse>& response) {
    long httpStatus = 0;
    // The HTTP status is read before the body storage is handed over.
    if (curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &httpStatus) != CURLE_OK) {
        return status::TransferFailed;
    }
    std::unique_ptr<ConnectionResponse> made;
    EngineStatus result =
        MakeConnectionResponse(collector_.BodyStorage(), collector_.BodyLength(), made);
    if (IsError(result)) {
        return result;
    }
    made->SetHttpStatus(static_cast<std::uint32_t>(httpStatus));
    if (!collector_.HasHeaderText()) {
        // A response without header text is discarded even though its body was accepted.
        return status::GeneralFailure;
    }
    result = made->SetHeaderText(collector_.HeaderText());
    if (IsError(result)) {
        return result;
    }
    response = std::move(made);
    return kSuccess;
}

EngineStatus CurlConnection::CleanUpAfterSend() noexcept {
    // Resetting the handle drops every option of this send, the pointer to the body's text and
    // the header list among them, so no later send inherits a method or a stale pointer.
    if (curl_) {
        curl_easy_reset(curl_.get());
    }
    headerList_.reset();
    collector_.Reset();
    // The pin file is deleted after every send, and this result is what cleanup reports.
    const EngineStatus deleted = DeletePinFile(pinFilePath_);
    // Once-headers are removed whatever the send's result.
    RemoveOnceHeaders();
    return deleted;
}

}  // namespace pellan
