#pragma once

#include "engine/plugins/crypto/CbcCipher.h"
#include "engine/plugins/crypto/CryptoPrimitives.h"
#include "engine/plugins/crypto/GcmCipher.h"
#include "engine/plugins/crypto/RandomSource.h"
#include "engine/plugins/crypto/RsaKeyOps.h"

namespace pellan {

// The process-wide crypto objects. Each is created on its first request and lives until the
// process ends; its Release must not be called. Null means the object could not be made (no
// memory, or a random generator that cannot be seeded); the caller fails with its own status.
RandomSource* EnsureRandomSource();
CryptoPrimitives* GetCryptoPrimitives();
GcmCipher* GetGcmCipher();
CbcCipher* GetCbcCipher();
RsaKeyOps* GetRsaKeyOps();

}  // namespace pellan
