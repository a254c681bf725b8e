/*
 * Creates the process-wide crypto objects on demand and keeps them for the life of the process.
 * All state sits in one function-local SharedObjects guarded by a single mutex. Each public getter
 * takes the lock and calls a Locked helper, and the helpers call each other without locking again,
 * since std::mutex is not recursive. Creation follows a chain: the primitives and the RSA
 * operations need a seeded random source, and both ciphers need the primitives.
 */
#include "engine/plugins/crypto/CryptoProvider.h"

#include <memory>
#include <mutex>
#include <new>

#include "engine/plugins/crypto/DrbgRandomSource.h"
#include "engine/plugins/crypto/OpenSslCryptoPrimitives.h"
#include "engine/plugins/crypto/OpenSslGcmCipher.h"
#include "engine/plugins/crypto/OpenSslRsaKeyOps.h"
#include "engine/plugins/crypto/PlaceholderCbcCipher.h"

namespace pellan {
namespace {

// The shared objects are made once and deliberately never freed: users keep raw pointers to
// them for the life of the process.
struct SharedObjects {
    std::mutex mutex;
    DrbgRandomSource* randomSource = nullptr;
    // Sticky: once the generator reports seeded, it is not asked again.
    bool randomSourceReady = false;
    CryptoPrimitives* primitives = nullptr;
    GcmCipher* gcmCipher = nullptr;
    CbcCipher* cbcCipher = nullptr;
    RsaKeyOps* rsaKeyOps = nullptr;
};

SharedObjects& Shared() {
    static SharedObjects objects;
    return objects;
}

// Only allocation failure is turned into null. Constructor arguments are passed as lvalues, so a
// reference parameter such as the primitives binds to the caller's object.
template <typename T, typename... Args>
T* MakeShared(Args&... args) noexcept {
    try {
        return std::make_unique<T>(args...).release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Caller holds the mutex. A generator that could not be seeded is asked again next time.
RandomSource* EnsureRandomSourceLocked(SharedObjects& objects) {
    if (objects.randomSource == nullptr) {
        objects.randomSource = MakeShared<DrbgRandomSource>();
        if (objects.randomSource == nullptr) {
            return nullptr;
        }
    }
    // The object is kept even while unseeded; only this flag decides whether it is handed out.
    if (!objects.randomSourceReady) {
        objects.randomSourceReady = objects.randomSource->Seeded();
    }
    return objects.randomSourceReady ? objects.randomSource : nullptr;
}

CryptoPrimitives* GetCryptoPrimitivesLocked(SharedObjects& objects) {
    if (objects.primitives == nullptr && EnsureRandomSourceLocked(objects) != nullptr) {
        objects.primitives = MakeShared<OpenSslCryptoPrimitives>();
    }
    return objects.primitives;
}

// The ciphers draw their keys through the shared primitives.
template <typename Concrete, typename Interface>
Interface* GetCipherLocked(SharedObjects& objects, Interface*& slot) {
    if (slot == nullptr) {
        // If the primitives cannot be made, the slot stays null and the next request retries.
        if (CryptoPrimitives* primitives = GetCryptoPrimitivesLocked(objects)) {
            slot = MakeShared<Concrete>(*primitives);
        }
    }
    return slot;
}

}  // namespace

RandomSource* EnsureRandomSource() {
    SharedObjects& objects = Shared();
    std::lock_guard lock(objects.mutex);
    return EnsureRandomSourceLocked(objects);
}

CryptoPrimitives* GetCryptoPrimitives() {
    SharedObjects& objects = Shared();
    std::lock_guard lock(objects.mutex);
    return GetCryptoPrimitivesLocked(objects);
}

GcmCipher* GetGcmCipher() {
    SharedObjects& objects = Shared();
    std::lock_guard lock(objects.mutex);
    return GetCipherLocked<OpenSslGcmCipher>(objects, objects.gcmCipher);
}

CbcCipher* GetCbcCipher() {
    SharedObjects& objects = Shared();
    std::lock_guard lock(objects.mutex);
    return GetCipherLocked<PlaceholderCbcCipher>(objects, objects.cbcCipher);
}

RsaKeyOps* GetRsaKeyOps() {
    SharedObjects& objects = Shared();
    std::lock_guard lock(objects.mutex);
    // The RSA operations need only the seeded generator, not the primitives.
    if (objects.rsaKeyOps == nullptr && EnsureRandomSourceLocked(objects) != nullptr) {
        objects.rsaKeyOps = MakeShared<OpenSslRsaKeyOps>();
    }
    return objects.rsaKeyOps;
}

}  // namespace pellan
