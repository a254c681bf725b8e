/*
 * Linux connection that adds the server-key check and a shared trust store to the libcurl
 * connection. SetServerKeyPem keeps a PEM public key only when OpenSSL parses it as RSA.
 * Initialise loads the shared store once the base connection is set up. Send registers a
 * TLS-context callback that gives each new context a reference to that store, then runs the base
 * send.
 */
#include "engine/plugins/connection/linux/HttpConnectionLinux.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <new>

#include "engine/plugins/connection/linux/TrustStore.h"

namespace pellan {
namespace {

struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};

// libcurl makes a new TLS context for every connection; each gets the shared store.
CURLcode InstallTrustStore(CURL*, void* sslContext, void*) {
    X509_STORE* store = SharedTrustStore();
    // Each context takes its own reference, because SSL_CTX_set_cert_store takes ownership and
    // frees the store with the context; a missing store or failed up-ref fails the handshake,
    // which maps to TlsFailed.
    if (store == nullptr || X509_STORE_up_ref(store) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), store);
    return CURLE_OK;
}

}  // namespace

void HttpConnectionLinux::SetServerKeyPem(EngineStatus& status, std::uint32_t len,
                                          const char* pem) {
    // Dropped first, so any rejected key leaves the connection with no key at all.
    serverKey_.Clear();
    if (pem == nullptr || len == 0) {
        status = status::InvalidServerKey;
        return;
    }
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem, static_cast<int>(len)));
    if (!bio) {
        status = status::OutOfMemory;
        return;
    }
    const std::unique_ptr<EVP_PKEY, EvpPkeyFree> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_is_a(key.get(), "RSA") != 1) {
        status = status::InvalidServerKey;
        return;
    }
    try {
        // The PEM text itself is kept, not the parsed key.
        serverKey_ = SecureBuffer(pem, len);
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
        return;
    }
    status = kSuccess;
}

void HttpConnectionLinux::Initialise(EngineStatus& status, const char* url, std::uint32_t method,
                                     std::uint32_t timeoutMs) {
    CurlConnection::Initialise(status, url, method, timeoutMs);
    if (!IsError(status)) {
        status = LoadSharedTrustStore();
    }
}

void HttpConnectionLinux::Send(EngineStatus& status, RequestBody* body,
                               std::unique_ptr<ConnectionResponse>* response) {
    // Without a handle no callback is registered, and the base send reports the uninitialised
    // connection.
    if (CURL* curl = Handle()) {
        if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this) != CURLE_OK ||
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &InstallTrustStore) != CURLE_OK) {
            status = status::GeneralFailure;
            return;
        }
    }
    // The base send may destroy this object (after an abort); nothing here follows it.
    CurlConnection::Send(status, body, response);
}

}  // namespace pellan
