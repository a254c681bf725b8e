#pragma once

#include <cstdint>
#include <memory>

#include "engine/plugins/connection/CurlConnection.h"

namespace pellan {

// The connection on Linux: libcurl over OpenSSL, with the shared system trust store given to
// every TLS context and the server key checked as a PEM RSA public key.
class HttpConnectionLinux : public CurlConnection {
  public:
    // InvalidServerKey for bytes that are not a PEM RSA public key (the connection then has no
    // server key), OutOfMemory when the key cannot be read or kept.
    void SetServerKeyPem(EngineStatus& status, std::uint32_t len, const char* pem) override;
    // After the libcurl set-up, loads the shared trust store once per process; TransferFailed
    // while it cannot be loaded.
    void Initialise(EngineStatus& status, const char* url, std::uint32_t method,
                    std::uint32_t timeoutMs) override;
    void Send(EngineStatus& status, RequestBody* body,
              std::unique_ptr<ConnectionResponse>* response) override;
};

}  // namespace pellan
