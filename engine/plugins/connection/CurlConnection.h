#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/plugins/connection/AbortState.h"
#include "engine/plugins/connection/ConnectionProvider.h"
#include "engine/plugins/connection/CurlHandles.h"
#include "engine/plugins/connection/ResponseCollector.h"
#include "engine/plugins/descriptors/PinningMode.h"

namespace pellan {

// A connection that sends with libcurl: every request on a new TCP and TLS connection, HTTPS
// only, no redirects followed. The platform class adds the server-key check and the trust store.
//
// Send statuses: TransferFailed for a connection never initialised and for any option or
// transfer failure not named here; GeneralFailure for a null body or response pointer;
// InvalidMethod for an unknown method (nothing is sent); CopyFailed for a body of
// kMaxRequestBodyLength characters or more; ConnectFailed when the host cannot be resolved or
// reached; Timeout; TlsFailed for any handshake, chain or key-pin failure; StringTooLong for a
// header or a response that is too large; Aborted after Abort. Whatever happens, the header
// list, the collected response, the pinned-key file and the once-headers are gone afterwards.
class CurlConnection : public ConnectionProvider {
  public:
    CurlConnection() = default;

    void BuildHeaderList(EngineStatus& status) override;
    bool ApplyTlsSettings() override;
    ~CurlConnection() override;
    // GeneralFailure for a null url and when libcurl cannot be set up.
    void Initialise(EngineStatus& status, const char* url, std::uint32_t method,
                    std::uint32_t timeoutMs) override;
    void Abort(EngineStatus& status) override;
    void SetServerKey(EngineStatus& status, const char* text) override;
    void Send(EngineStatus& status, RequestBody* body,
              std::unique_ptr<ConnectionResponse>* response) override;
    void Release() override { delete this; }

  protected:
    CURL* Handle() const noexcept { return curl_.get(); }

  private:
    EngineStatus Transfer(RequestBody* body, bool haveResponseOut,
                          std::unique_ptr<ConnectionResponse>& response);
    EngineStatus ApplyRequestOptions(bool hasBody, PinningMode pinningMode);
    EngineStatus ApplyMethod(bool hasBody);
    EngineStatus ApplyServerAuthentication(PinningMode pinningMode);
    EngineStatus BuildResponse(std::unique_ptr<ConnectionResponse>& response);
    EngineStatus CleanUpAfterSend() noexcept;

    AbortState abort_;
    CurlEasyPtr curl_;
    CurlSlistPtr headerList_;
    ResponseCollector collector_{abort_};
    std::string pinFilePath_;
};

}  // namespace pellan
