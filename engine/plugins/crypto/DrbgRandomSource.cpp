/*
 * Wraps OpenSSL's default generator; Seeded is true only when RAND_status returns 1.
 */
#include "engine/plugins/crypto/DrbgRandomSource.h"

#include <openssl/rand.h>

namespace pellan {

void DrbgRandomSource::Release() {
    delete this;
}

bool DrbgRandomSource::Seeded() {
    return RAND_status() == 1;
}

}  // namespace pellan
