// The transport entry points: argument checks in their fixed order, then the session.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "engine/Engine.h"
#include "engine/frame/EngineState.h"
#include "engine/frame/EntryPoint.h"
#include "engine/plugins/descriptors/DescriptorRequestBody.h"
#include "engine/transport/TransportSession.h"

using pellan::IsError;
using pellan::RunEntryPoint;
using pellan::TransportSession;
namespace status = pellan::status;

namespace {

// Lets a unique_ptr own a session through TransportSession::release, which cancels any transfer
// before deleting it, so a session that fails set-up goes the same way as a destroyed one.
struct SessionReleaser {
    void operator()(TransportSession* session) const noexcept { session->release(); }
};
using SessionPtr = std::unique_ptr<TransportSession, SessionReleaser>;

// Texts are measured only as far as one character past their limit.
bool Exceeds(const char* text, std::size_t limit) {
    // At most limit + 1 characters are read, so a long text stops early; with limit 4, "abcde"
    // measures 5 and exceeds, while "abcd" measures 4 and passes.
    return ::strnlen(text, limit + 1) > limit;
}

TransportSession* LookUpSession(EngineHandle handle) {
    return static_cast<TransportSession*>(pellan::FindTransportSession(handle));
}

EngineStatus CheckUrl(const char* url) {
    if (url == nullptr) {
        return status::InvalidUrl;
    }
    if (Exceeds(url, pellan::kMaxTransportUrlLength)) {
        return status::StringTooLong;
    }
    return pellan::kSuccess;
}

// A text the caller must pass, though it may be empty.
EngineStatus CheckRequiredText(const char* text, std::size_t limit) {
    if (text == nullptr) {
        return status::NullArgument;
    }
    if (Exceeds(text, limit)) {
        return status::StringTooLong;
    }
    return pellan::kSuccess;
}

// The response header and body are copied out through the same checks; only the part differs.
EngineStatus ReadResponsePart(EngineHandle session, std::uint32_t bufferSize, char* buffer,
                              EngineStatus (TransportSession::*part)(std::uint32_t, char*) const) {
    return RunEntryPoint([&]() -> EngineStatus {
        // buffer is checked before the handle, so a null buffer reports NullArgument even for an
        // unknown session; bufferSize is left to the session.
        if (buffer == nullptr) {
            return status::NullArgument;
        }
        const TransportSession* found = LookUpSession(session);
        if (found == nullptr) {
            return status::InvalidHandle;
        }
        // part is a pointer to member, so this one body serves both GetResponseHeader and
        // GetResponseBody.
        return (found->*part)(bufferSize, buffer);
    });
}

}  // namespace

EngineStatus SecureTransportOpen(const char* url, const char* serverKey, std::uint32_t method,
                                 std::uint32_t timeout, EngineHandle* outHandle) {
    return RunEntryPoint([&]() -> EngineStatus {
        EngineStatus result = CheckUrl(url);
        if (IsError(result)) {
            return result;
        }
        // Checks run in the order url, method, timeout, outHandle; the first failure decides the
        // status and nothing is created.
        if (method > pellan::kMaxMethodIndex) {
            return status::InvalidMethod;
        }
        // The timeout is in milliseconds; 0 is refused, and so is any value above
        // kMaxTransportTimeoutMs.
        if (timeout == 0 || timeout > pellan::kMaxTransportTimeoutMs) {
            return status::InvalidTimeout;
        }
        if (outHandle == nullptr) {
            return status::NullArgument;
        }
        *outHandle = 0;
        // With nothrow new, allocation failure becomes OutOfMemory rather than an exception; until
        // the handle table holds it, session deletes it through the releaser on every return.
        SessionPtr session(new (std::nothrow) TransportSession());
        if (!session) {
            return status::OutOfMemory;
        }
        // SetServerKey needs the connection that Initialise makes, so it runs only after
        // Initialise succeeded.
        result = session->Initialise(url, method, timeout);
        if (!IsError(result)) {
            result = session->SetServerKey(serverKey);
        }
        if (IsError(result)) {
            return result;
        }
        pellan::HandleTable* handles = pellan::Engine().handles.get();
        // A missing handle table, or an Insert that gives 0, is reported as OutOfMemory, and the
        // session is released by its deleter.
        const EngineHandle handle = handles == nullptr ? 0 : handles->Insert(session.get());
        if (handle == 0) {
            return status::OutOfMemory;
        }
        // This is unique_ptr's release, not TransportSession::release: it gives up ownership
        // without calling the deleter, because the handle table now holds the session.
        session.release();
        *outHandle = handle;
        return pellan::kSuccess;
    });
}

EngineStatus SecureTransportSetURL(EngineHandle session, const char* url, const char* serverKey) {
    return RunEntryPoint([&]() -> EngineStatus {
        // The URL is checked before the handle, so a bad URL reports InvalidUrl even for an
        // unknown session.
        const EngineStatus result = CheckUrl(url);
        if (IsError(result)) {
            return result;
        }
        TransportSession* found = LookUpSession(session);
        if (found == nullptr) {
            return status::InvalidHandle;
        }
        return found->SetUrl(url, serverKey);
    });
}

EngineStatus SecureTransportSetMethod(EngineHandle session, std::uint32_t method) {
    return RunEntryPoint([&]() -> EngineStatus {
        if (method > pellan::kMaxMethodIndex) {
            return status::InvalidMethod;
        }
        TransportSession* found = LookUpSession(session);
        if (found == nullptr) {
            return status::InvalidHandle;
        }
        return found->SetMethod(method);
    });
}

EngineStatus SecureTransportSetHeaders(EngineHandle session, const char* headers) {
    return RunEntryPoint([&]() -> EngineStatus {
        // headers must not be null, but may be empty, which clears the session's headers.
        const EngineStatus checked = CheckRequiredText(headers, pellan::kMaxTransportHeadersLength);
        if (IsError(checked)) {
            return checked;
        }
        TransportSession* found = LookUpSession(session);
        if (found == nullptr) {
            return status::InvalidHandle;
        }
        return found->SetHeaders(headers);
    });
}

EngineStatus SecureTransportSendRequest(EngineHandle session, const char* requestBody,
                                        std::uint32_t requestFormat, const char* descriptors,
                                        std::uint32_t* outHttpStatus, std::uint32_t* outHeaderSize,
                                        std::uint32_t* outBodySize) {
    return RunEntryPoint([&]() -> EngineStatus {
        // Json is the highest format value accepted.
        if (requestFormat > pellan::request_format::Json) {
            return status::InvalidRequestFormat;
        }
        // Both texts are required; either may be empty.
        EngineStatus checked =
            CheckRequiredText(requestBody, pellan::kMaxTransportRequestBodyLength);
        if (!IsError(checked)) {
            checked = CheckRequiredText(descriptors, pellan::kMaxTransportDescriptorsLength);
        }
        if (IsError(checked)) {
            return checked;
        }
        // The outputs are zeroed only after every argument check passed, so an unknown handle or a
        // failed send leaves them at 0.
        if (outHttpStatus == nullptr || outHeaderSize == nullptr || outBodySize == nullptr) {
            return status::NullArgument;
        }
        *outHttpStatus = 0;
        *outHeaderSize = 0;
        *outBodySize = 0;
        TransportSession* found = LookUpSession(session);
        if (found == nullptr) {
            return status::InvalidHandle;
        }
        pellan::SendResult sent;
        // After an abort found may already be gone; only the caller's outputs are written.
        const EngineStatus result = found->Send(requestBody, requestFormat, descriptors, sent);
        if (IsError(result)) {
            return result;
        }
        *outHttpStatus = sent.httpStatus;
        *outHeaderSize = sent.headerSize;
        *outBodySize = sent.bodySize;
        return pellan::kSuccess;
    });
}

EngineStatus SecureTransportGetResponseHeader(EngineHandle session, std::uint32_t bufferSize,
                                              char* buffer) {
    return ReadResponsePart(session, bufferSize, buffer, &TransportSession::GetResponseHeader);
}

EngineStatus SecureTransportGetResponseBody(EngineHandle session, std::uint32_t bufferSize,
                                            char* buffer) {
    return ReadResponsePart(session, bufferSize, buffer, &TransportSession::GetResponseBody);
}

EngineStatus SecureTransportAbort(EngineHandle session) {
    return RunEntryPoint([&]() -> EngineStatus {
        // Abort and Destroy first check that the handle table exists, giving GeneralFailure rather
        // than InvalidHandle when start-up never made it.
        if (!pellan::Engine().handles) {
            return status::GeneralFailure;
        }
        TransportSession* found = LookUpSession(session);
        if (found == nullptr) {
            return status::InvalidHandle;
        }
        // Cancel acts only on a session that is sending; otherwise it returns success and does
        // nothing.
        return found->Cancel();
    });
}

EngineStatus SecureTransportDestroy(EngineHandle session) {
    return RunEntryPoint([&]() -> EngineStatus {
        pellan::HandleTable* handles = pellan::Engine().handles.get();
        if (handles == nullptr) {
            return status::GeneralFailure;
        }
        TransportSession* found = LookUpSession(session);
        if (found == nullptr) {
            return status::InvalidHandle;
        }
        // The handle is removed before the session is released, so later look-ups of this handle
        // stop finding the session before it is deleted.
        handles->Remove(session);
        // A send in flight on another thread returns Aborted and never touches the session.
        found->release();
        return pellan::kSuccess;
    });
}
