// The key service opens the device token for every call (key derivation, authenticated
// decryption, PEM load) before its one RSA operation. Compare each BM_KeyService* time with the
// BM_Floor* time of the same operation: the floor is what any caller of OpenSSL pays anyway,
// one PEM load plus the RSA operation, and the key service must stay within 1.3 times it.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/support/RsaFloor.h"
#include "engine/plugins/crypto/CryptoProvider.h"
#include "engine/plugins/token/KeyService.h"

namespace pellan {
namespace {

using bench::Check;
using bench::RsaBlock;

// A key service with a token of its own, its installation settings in a temporary store.
struct Fixture {
    // Builds the service against a settings store in a fresh temporary folder, initialises it and
    // creates one token bound to binding; the first failure in that chain throws, so no benchmark
    // runs against a half-made service.
    Fixture() {
        folder = bench::MakeBenchFolder();
        keys = std::make_unique<KeyService>(SettingsStore(folder / "registry.json"));
        EngineStatus status = kSuccess;
        keys->Initialise(status);
        binding.fill(0x5C);
        std::uint32_t tokenLen = 0;
        // CreateToken is skipped once Initialise has failed, so status still holds that first
        // error for the check below.
        if (!IsError(status)) {
            keys->CreateToken(status, &tokenLen, &token, binding.size(), binding.data());
        }
        if (IsError(status)) {
            throw std::runtime_error("key service set-up failed");
        }
        // The floor's own key pair, of the same size as the token's.
        pem = bench::NewRsaPem();
    }
    // Removes the temporary folder, with every setting the service wrote there, when the static
    // fixture is destroyed at exit.
    ~Fixture() { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::unique_ptr<KeyService> keys;
    // The binding the token is created with; every later call passes these same 32 bytes of 0x5C
    // back with the token.
    std::array<std::uint8_t, 32> binding{};
    // The token as CreateToken returned it; each benchmark hands its size and bytes to the service
    // unchanged.
    SecureBuffer token;
    std::string pem;
};

// One fixture for the whole run, built on the first call; each benchmark calls this before its
// timing loop, so key generation and token creation are never timed.
Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// Both the service and the floor wrap these same 16 bytes, so each RSA operation gets identical
// input.
const std::array<std::uint8_t, 16> kDataKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Only the first of the 64 bytes is 42 and the rest are zero; both signing paths use this same
// message.
const std::array<std::uint8_t, 64> kData = {42};

void BM_KeyServiceWrapKey(benchmark::State& state) {
    Fixture& f = Shared();
    RsaBlock out{};
    std::uint32_t outLen = 0;
    for (auto _ : state) {
        // Reset each iteration so a status left by an earlier call cannot decide this one's check.
        EngineStatus status = kSuccess;
        f.keys->WrapKey(status, kDataKey.size(), kDataKey.data(), f.token.size(), f.token.data(),
                        f.binding.size(), f.binding.data(), out.size(), &outLen, out.data());
        Check(state, status == kSuccess);
    }
}

void BM_FloorWrapKey(benchmark::State& state) {
    Fixture& f = Shared();
    RsaBlock out{};
    for (auto _ : state) {
        Check(state, bench::OaepWrap(f.pem, kDataKey, out));
    }
}

// The wrapped block is made once before timing, so each iteration measures only UnwrapKey; outLen
// receives the unwrapped length.
void BM_KeyServiceUnwrapKey(benchmark::State& state) {
    Fixture& f = Shared();
    RsaBlock wrapped{};
    std::uint32_t wrappedLen = 0;
    EngineStatus status = kSuccess;
    f.keys->WrapKey(status, kDataKey.size(), kDataKey.data(), f.token.size(), f.token.data(),
                    f.binding.size(), f.binding.data(), wrapped.size(), &wrappedLen,
                    wrapped.data());
    std::array<std::uint8_t, 16> out{};
    std::uint32_t outLen = 0;
    for (auto _ : state) {
        f.keys->UnwrapKey(status, wrapped.size(), wrapped.data(), f.token.size(), f.token.data(),
                          f.binding.size(), f.binding.data(), out.size(), &outLen, out.data());
        Check(state, status == kSuccess);
    }
}

// Wraps under the floor's own key before timing, so OaepUnwrap decrypts a block made for the same
// PEM.
void BM_FloorUnwrapKey(benchmark::State& state) {
    Fixture& f = Shared();
    RsaBlock wrapped{};
    bench::OaepWrap(f.pem, kDataKey, wrapped);
    for (auto _ : state) {
        Check(state, bench::OaepUnwrap(f.pem, wrapped));
    }
}

void BM_KeyServiceSign(benchmark::State& state) {
    Fixture& f = Shared();
    RsaBlock sig{};
    for (auto _ : state) {
        EngineStatus status = kSuccess;
        f.keys->Sign(status, kData.size(), kData.data(), f.token.size(), f.token.data(),
                     f.binding.size(), f.binding.data(), sig.size(), sig.data());
        Check(state, status == kSuccess);
    }
}

// Hashes kData with SHA-256 and signs or verifies it with PSS under the floor's key, the same
// message the key service signs.
bool FloorPss(const std::string& pem, bool sign, RsaBlock& sig) {
    return bench::Pss(pem, sign, kData, sig);
}

void BM_FloorSign(benchmark::State& state) {
    Fixture& f = Shared();
    RsaBlock sig{};
    for (auto _ : state) {
        Check(state, FloorPss(f.pem, true, sig));
    }
}

// The signature is made once by the service itself, then verified in every iteration.
void BM_KeyServiceVerify(benchmark::State& state) {
    Fixture& f = Shared();
    RsaBlock sig{};
    EngineStatus status = kSuccess;
    f.keys->Sign(status, kData.size(), kData.data(), f.token.size(), f.token.data(),
                 f.binding.size(), f.binding.data(), sig.size(), sig.data());
    for (auto _ : state) {
        f.keys->Verify(status, kData.size(), kData.data(), f.token.size(), f.token.data(),
                       f.binding.size(), f.binding.data(), sig.size(), sig.data());
        Check(state, status == kSuccess);
    }
}

// The floor verifies a signature made with its own key outside the timed loop.
void BM_FloorVerify(benchmark::State& state) {
    Fixture& f = Shared();
    RsaBlock sig{};
    FloorPss(f.pem, true, sig);
    for (auto _ : state) {
        Check(state, FloorPss(f.pem, false, sig));
    }
}

// Each service benchmark is registered next to its floor so the pairs appear side by side in the
// report.
BENCHMARK(BM_KeyServiceWrapKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorWrapKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyServiceUnwrapKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorUnwrapKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyServiceSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyServiceVerify)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorVerify)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pellan
