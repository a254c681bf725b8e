#pragma once

#include <openssl/x509.h>

#include "engine/frame/EngineStatus.h"

namespace pellan {

// The system's trusted roots (OpenSSL's default file and folder, which SSL_CERT_FILE and
// SSL_CERT_DIR redirect), loaded once into one store that every TLS context shares. It is never
// released. Roots added to the system later are seen after a restart.

// Loads the store on the first call that succeeds. TransferFailed when it cannot be made or
// would hold no root at all, so that no transfer runs on an empty store; a later call tries
// again.
EngineStatus LoadSharedTrustStore() noexcept;

// The loaded store, or null before LoadSharedTrustStore succeeded.
X509_STORE* SharedTrustStore() noexcept;

}  // namespace pellan
