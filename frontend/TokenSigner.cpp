/*
 * Produces and checks HMAC-SHA256 signatures with a 32-byte service key that the engine holds as a
 * protected value and that protected storage keeps across restarts. Instance builds the single
 * signer under gSignerMutex after probing the engine. Sign holds the same mutex only while
 * ObtainKey fills a local buffer, and computes the MAC after releasing it. ObtainKey reads the key
 * through keyHandle_, or loads it from storage on first use. On any failure it destroys the key
 * object and creates and stores fresh random bytes.
 */
#include "frontend/TokenSigner.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "engine/Engine.h"
#include "engine/frame/SecureBuffer.h"
#include "frontend/Base64.h"
#include "frontend/ServiceFolders.h"

namespace pellan {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kMacSize = 32;
constexpr char16_t kKeyStorageId[] = u"fsvm_zm_2594d";
constexpr std::uint32_t kStorageType = 0;
constexpr std::string_view kKeyTag = "abcd_tag_123a";
constexpr std::string_view kProbeTag = "abcd_tag_123asdf4";
constexpr const char* kNoWebOwners = "[]";
// Both read paths use this count. ReadLoadedKey retries at once, while LoadStoredKey waits
// kStoredReadPause before each retry, so three failing storage reads cost about one second (two
// 500 ms pauses) before a new key is made.
constexpr int kReadAttempts = 3;
constexpr auto kStoredReadPause = std::chrono::milliseconds(500);

// Guards the signer's creation and every use of its key handle.
std::mutex gSignerMutex;
// Only Instance assigns this, and nothing resets it, so the pointer Instance returns stays valid
// for the rest of the process.
std::unique_ptr<TokenSigner> gSigner;

// Creates an engine value with only the given policy flags, bound to extraKey, with creator 0, a
// single owner 0 and an empty web-owner list; the engine writes the new handle.
EngineStatus CreateValue(const SecureBuffer& bytes, std::string_view tag, std::uint32_t flags,
                         EngineHandle extraKey, EngineHandle& handle) {
    SecureDataPolicy policy{};
    policy.flags = flags;
    const std::uint64_t owner = 0;
    return SecureDataCreateFromData(bytes.size(), bytes.data(),
                                    static_cast<std::uint32_t>(tag.size()),
                                    reinterpret_cast<const std::uint8_t*>(tag.data()), &policy,
                                    extraKey, 0, 1, &owner, kNoWebOwners, &handle);
}

// Whether the engine can protect a value bound to this machine at all.
EngineStatus ProbeMachine() {
    SecureBuffer machineId;
    EngineStatus status = ReadMachineGuid(machineId);
    if (IsError(status)) {
        return status;
    }
    // Only the status of this creation matters: success means the engine accepted a value built
    // from the machine identifier.
    EngineHandle probe = 0;
    status =
        CreateValue(machineId, kProbeTag, policy_flags::kNoStore | policy_flags::kNoRead, 0, probe);
    if (!IsError(status)) {
        // Nothing uses the probe again, and it holds the machine identifier.
        SecureDataDestroy(probe);
    }
    return status;
}

EngineStatus KeySize(EngineHandle handle, std::uint32_t& size) {
    size = 0;
    return SecureDataGetDataSize(handle, &size);
}

EngineStatus ReadKeyBytes(EngineHandle handle, SecureBuffer& key) {
    return SecureDataGetData(handle, key.size(), key.data());
}

struct MacDeleter {
    void operator()(EVP_MAC* mac) const noexcept { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* context) const noexcept { EVP_MAC_CTX_free(context); }
};

EngineStatus HmacSha256(const SecureBuffer& key, std::string_view input,
                        std::array<unsigned char, kMacSize>& mac) {
    // The unique_ptrs free the fetched algorithm and its context on every return path, including
    // the early failures.
    const std::unique_ptr<EVP_MAC, MacDeleter> algorithm(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!algorithm) {
        return status::GeneralFailure;
    }
    const std::unique_ptr<EVP_MAC_CTX, MacDeleter> context(EVP_MAC_CTX_new(algorithm.get()));
    if (!context) {
        return status::GeneralFailure;
    }
    // This is a mutable array because OSSL_PARAM_construct_utf8_string takes a non-const pointer;
    // a size of 0 lets OpenSSL take the length from the terminator.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string("digest", digest, 0),
        OSSL_PARAM_construct_end(),
    };
    std::size_t length = 0;
    // If any step fails, or the MAC is not exactly 32 bytes, whatever part was written is wiped
    // and the call reports GeneralFailure.
    if (EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(input.data()),
                       input.size()) != 1 ||
        EVP_MAC_final(context.get(), mac.data(), &length, mac.size()) != 1 ||
        length != mac.size()) {
        Wipe(mac.data(), mac.size());
        return status::GeneralFailure;
    }
    return kSuccess;
}

}  // namespace

TokenSigner* TokenSigner::Instance() noexcept {
    const std::lock_guard lock(gSignerMutex);
    if (gSigner) {
        return gSigner.get();
    }
    try {
        // The signer is built before the probe. When the probe fails, the signer is destroyed on
        // return and gSigner stays null, so the next call probes again.
        auto signer = std::make_unique<TokenSigner>(CreationKey{});
        if (IsError(ProbeMachine())) {
            return nullptr;
        }
        gSigner = std::move(signer);
        return gSigner.get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

EngineStatus TokenSigner::Sign(std::string_view input, std::string& signature) noexcept {
    try {
        SecureBuffer key(kKeySize);
        EngineStatus status;
        {
            const std::lock_guard lock(gSignerMutex);
            status = ObtainKey(key);
        }
        if (IsError(status)) {
            return status;
        }
        std::array<unsigned char, kMacSize> mac{};
        status = HmacSha256(key, input, mac);
        key.Clear();
        if (IsError(status)) {
            return status;
        }
        signature = Base64Encode(mac.data(), mac.size());
        Wipe(mac.data(), mac.size());
        return kSuccess;
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
}

EngineStatus TokenSigner::CheckSignature(std::string_view input,
                                         std::string_view presented) noexcept {
    // Signing again and comparing texts means that a failure to obtain the key is reported as that
    // failure, not as a rejected signature.
    std::string computed;
    const EngineStatus status = Sign(input, computed);
    if (IsError(status)) {
        return status;
    }
    // Constant time: how far a guess matches must not show in how long the check takes.
    const bool equal =
        SecretsEqual({reinterpret_cast<const std::uint8_t*>(computed.data()), computed.size()},
                     {reinterpret_cast<const std::uint8_t*>(presented.data()), presented.size()});
    Wipe(computed.data(), computed.size());
    return equal ? kSuccess : status::InvalidSealedData;
}

EngineStatus TokenSigner::ObtainKey(SecureBuffer& key) noexcept {
    // keyHandle_ stays 0 until a load or a creation sets it. The first call in a process therefore
    // reads storage, and later calls read the loaded object.
    const EngineStatus status = keyHandle_ != 0 ? ReadLoadedKey(key) : LoadStoredKey(key);
    if (!IsError(status)) {
        return status;
    }
    // The key in hand is unusable: tokens signed with it will no longer verify.
    DropKeyObject();
    return CreateKey(key);
}

EngineStatus TokenSigner::ReadLoadedKey(SecureBuffer& key) noexcept {
    std::uint32_t size = 0;
    EngineStatus status = KeySize(keyHandle_, size);
    if (IsError(status)) {
        return status;
    }
    if (size != kKeySize) {
        return status::GeneralFailure;
    }
    // The last attempt's status is returned; there is no pause between attempts.
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        status = ReadKeyBytes(keyHandle_, key);
        if (!IsError(status)) {
            break;
        }
    }
    return status;
}

EngineStatus TokenSigner::LoadStoredKey(SecureBuffer& key) noexcept {
    EngineHandle handle = 0;
    EngineStatus status = kSuccess;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(kStoredReadPause);
        }
        status = SecureStorageRead(kKeyStorageId, kStorageType, keyOwner_, &handle);
        if (!IsError(status)) {
            break;
        }
    }
    if (IsError(status)) {
        return status;
    }
    // The handle is kept even when the checks below fail, so that ObtainKey's DropKeyObject
    // destroys the object that was read.
    keyHandle_ = handle;
    std::uint32_t size = 0;
    status = KeySize(keyHandle_, size);
    if (IsError(status)) {
        return status;
    }
    if (size != kKeySize) {
        return status::NotPermittedByPolicy;
    }
    return ReadKeyBytes(keyHandle_, key);
}

EngineStatus TokenSigner::CreateKey(SecureBuffer& key) noexcept {
    // The buffer is kKeySize long, so this draws 32 random bytes; on failure any partial bytes are
    // cleared.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        key.Clear();
        return status::GeneralFailure;
    }
    EngineHandle handle = 0;
    EngineStatus status = CreateValue(key, kKeyTag, 0, keyOwner_, handle);
    if (IsError(status)) {
        key.Clear();
        return status;
    }
    keyHandle_ = handle;
    // When this fails the key still serves this process through its handle; only a restart
    // loses it.
    status = SecureStorageWrite(kKeyStorageId, kStorageType, keyHandle_);
    // The error still fails this Sign call. A later call finds keyHandle_ set and reads the key
    // from the object.
    if (IsError(status)) {
        key.Clear();
    }
    return status;
}

void TokenSigner::DropKeyObject() noexcept {
    if (keyHandle_ != 0) {
        SecureDataDestroy(keyHandle_);
        keyHandle_ = 0;
    }
}

}  // namespace pellan
