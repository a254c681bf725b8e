/*
 * Loads the system's trusted roots once into a process-wide X509 store. LoadSharedTrustStore
 * builds a candidate store under a mutex and keeps it only when it already holds a certificate or
 * some default certificate folder exists. It then publishes the store through an atomic pointer,
 * which SharedTrustStore reads without locking. A failed attempt frees its candidate and leaves
 * the pointer null, so a later call can retry.
 */
#include "engine/plugins/connection/linux/TrustStore.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "engine/plugins/connection/CurlHandles.h"

namespace pellan {
namespace {

// Published only after the store is complete, and never freed.
std::atomic<X509_STORE*> sharedStore{nullptr};

// True as soon as any object in the store is a certificate; CRLs alone do not count.
bool HoldsCertificate(X509_STORE* store) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) {
            return true;
        }
    }
    return false;
}

// Roots in the hashed folders are looked up when a chain needs them, so an existing folder
// counts as a source even while the store itself is still empty.
bool HasCertificateFolder() {
    const char* configured = std::getenv(X509_get_default_cert_dir_env());
    std::string_view dirs = configured != nullptr ? configured : X509_get_default_cert_dir();
    // Entries are separated by ':'; for "/a::/b" the empty middle entry is skipped, and "/a" then
    // "/b" are tried.
    while (!dirs.empty()) {
        const std::size_t end = dirs.find(':');
        const std::string_view dir = dirs.substr(0, end);
        std::error_code error;
        if (!dir.empty() && std::filesystem::is_directory(std::string(dir), error)) {
            return true;
        }
        dirs = end == std::string_view::npos ? std::string_view{} : dirs.substr(end + 1);
    }
    return false;
}

}  // namespace

EngineStatus LoadSharedTrustStore() noexcept {
    static std::mutex loading;
    try {
        std::lock_guard<std::mutex> lock(loading);
        if (sharedStore.load() != nullptr) {
            return kSuccess;
        }
        X509StorePtr store(X509_STORE_new());
        if (!store || X509_STORE_set_default_paths(store.get()) != 1) {
            return status::TransferFailed;
        }
        if (!HoldsCertificate(store.get()) && !HasCertificateFolder()) {
            return status::TransferFailed;
        }
        sharedStore.store(store.release());
    } catch (const std::exception&) {
        return status::TransferFailed;
    }
    return kSuccess;
}

X509_STORE* SharedTrustStore() noexcept {
    return sharedStore.load();
}

}  // namespace pellan
