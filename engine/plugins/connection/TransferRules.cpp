/*
 * Translates libcurl's transfer result into the engine's status: resolve and connect failures,
 * time-outs, and TLS handshake, verification, CA-file and key-pin failures get their own statuses,
 * and every other result gives TransferFailed.
 */
#include "engine/plugins/connection/TransferRules.h"

namespace pellan {

EngineStatus MapTransferResult(CURLcode result) noexcept {
    switch (result) {
        case CURLE_OK:
            return kSuccess;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return status::ConnectFailed;
        case CURLE_OPERATION_TIMEDOUT:
            return status::Timeout;
        // CURLE_SSL_CACERT is the same value as CURLE_PEER_FAILED_VERIFICATION in this libcurl.
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return status::TlsFailed;
        default:
            return status::TransferFailed;
    }
}

}  // namespace pellan
