#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/frame/EngineStatus.h"
#include "engine/plugins/crypto/OpenSslHandles.h"

namespace pellan {

// The RSA computations beneath RsaKeyOps, on a loaded key. Each returns kSuccess or
// status::CryptoFailed, except PssVerify, which tells a signature that does not hold
// (status::InvalidSealedData) from a set-up failure (status::CryptoFailed).

// Reads an unencrypted private key PEM (PKCS#8 or traditional) straight from the caller's
// bytes. Null when the text is not such a key or the key is not RSA with a 2048-bit modulus.
EvpPkeyPtr LoadRsa2048PrivateKey(std::span<const std::uint8_t> pem);

// A fresh 2048-bit key pair, or null.
EvpPkeyPtr GenerateRsa2048Key();

// RSAES-OAEP with SHA-1, MGF1-SHA-1 and an empty label. out must hold the modulus size.
EngineStatus OaepEncrypt(EVP_PKEY* key, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out, std::size_t& outLen);
EngineStatus OaepDecrypt(EVP_PKEY* key, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out, std::size_t& outLen);

// RSASSA-PSS over SHA-256 with MGF1-SHA-256: the longest salt when signing, the salt length
// read from the signature when verifying.
EngineStatus PssSign(EVP_PKEY* key, std::span<const std::uint8_t> data, std::span<std::uint8_t> sig,
                     std::size_t& sigLen);
EngineStatus PssVerify(EVP_PKEY* key, std::span<const std::uint8_t> data,
                       std::span<const std::uint8_t> sig);

}  // namespace pellan
