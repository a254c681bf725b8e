// Protected-data entry points next to the bare OpenSSL work they cannot avoid, measured in the
// same run. Each BM_Entry* figure for 16 bytes is held to 1.3 times its BM_Floor* figure:
//   create  = one RSA-OAEP wrap of the data key + one AES-128-GCM of the value + one AES-CMAC
//   read    = one AES-128-GCM decryption
//   export  = one RSA-PSS signature
//   import  = one RSA-PSS verification + one RSA-OAEP unwrap + one AES-128-GCM check
// The device key pairs live only inside the sealed device token, which the key service opens
// for each RSA operation, so each RSA floor includes one PEM load of a 2048-bit private key.
//
// BM_PeakMemory64MiB runs first and reports how far creating and reading back one 64 MiB value
// raises the process's peak resident size (ru_maxrss), as a multiple of the value's size.

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/RsaFloor.h"
#include "engine/Engine.h"

namespace {

using pellan::bench::Check;
using pellan::bench::RsaBlock;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

constexpr std::int64_t kSmall = 16;
constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kLarge = 64 * kMiB;

// An engine started in a temporary machine of its own, plus the floor's own RSA key.
struct Fixture {
    Fixture() {
        folder = pellan::bench::MakeBenchFolder();
        std::filesystem::create_directories(folder / "local");
        std::ofstream(folder / "registry.json")
            << R"({"SOFTWARE\\Microsoft\\Cryptography": )"
            << R"({"MachineGuid": "3f2504e0-4f89-11d3-9a0c-0305e82c3301"}})";
        ::setenv("LOCALAPPDATA", (folder / "local").c_str(), 1);
        ::setenv("QUOLM_REGISTRY", (folder / "registry.json").c_str(), 1);
        ::setenv("QUOLM_MACHINE_ID_FILE", (folder / "none").c_str(), 1);
        if (EngineInitialize() != 0) {
            throw std::runtime_error("engine start-up failed");
        }
        pem = pellan::bench::NewRsaPem();
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    std::string pem;
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

std::vector<std::uint8_t> Value(std::int64_t size) {
    std::vector<std::uint8_t> value(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < value.size(); ++i) {
        value[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return value;
}

EngineStatus Create(const std::vector<std::uint8_t>& value, EngineHandle& handle) {
    static const std::uint8_t tag[] = "tag";
    const SecureDataPolicy policy{};
    const std::uint64_t owner = 0;
    return SecureDataCreateFromData(static_cast<std::uint32_t>(value.size()), value.data(), 3, tag,
                                    &policy, 0, 0, 1, &owner, R"(["example.com"])", &handle);
}

std::vector<std::uint8_t> Export(EngineHandle handle) {
    std::uint32_t size = 0;
    SecureDataGetSealedDataSize(handle, &size);
    std::vector<std::uint8_t> blob(size);
    if (SecureDataGetSealedData(handle, size, blob.data()) != 0) {
        blob.clear();
    }
    return blob;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// --- The entry points ---

void BM_EntryCreate(benchmark::State& state) {
    Shared();
    const auto value = Value(state.range(0));
    for (auto _ : state) {
        EngineHandle handle = 0;
        Check(state, Create(value, handle) == 0);
        state.PauseTiming();
        SecureDataDestroy(handle);
        state.ResumeTiming();
    }
    SetBytes(state);
}

void BM_EntryRead(benchmark::State& state) {
    Shared();
    const auto value = Value(state.range(0));
    EngineHandle handle = 0;
    Check(state, Create(value, handle) == 0);
    std::vector<std::uint8_t> out(value.size());
    for (auto _ : state) {
        Check(state,
              SecureDataGetData(handle, static_cast<std::uint32_t>(out.size()), out.data()) == 0);
    }
    SecureDataDestroy(handle);
    SetBytes(state);
}

void BM_EntryExport(benchmark::State& state) {
    Shared();
    EngineHandle handle = 0;
    Check(state, Create(Value(state.range(0)), handle) == 0);
    std::uint32_t size = 0;
    SecureDataGetSealedDataSize(handle, &size);
    std::vector<std::uint8_t> blob(size);
    for (auto _ : state) {
        Check(state, SecureDataGetSealedData(handle, size, blob.data()) == 0);
    }
    SecureDataDestroy(handle);
    SetBytes(state);
}

void BM_EntryImport(benchmark::State& state) {
    Shared();
    EngineHandle original = 0;
    Check(state, Create(Value(state.range(0)), original) == 0);
    const std::vector<std::uint8_t> blob = Export(original);
    SecureDataDestroy(original);
    for (auto _ : state) {
        EngineHandle handle = 0;
        Check(state, SecureDataCreateFromSealedData(static_cast<std::uint32_t>(blob.size()),
                                                    blob.data(), 0, &handle) == 0);
        state.PauseTiming();
        SecureDataDestroy(handle);
        state.ResumeTiming();
    }
    SetBytes(state);
}

void BM_EntryDestroy(benchmark::State& state) {
    Shared();
    const auto value = Value(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        EngineHandle handle = 0;
        Check(state, Create(value, handle) == 0);
        state.ResumeTiming();
        Check(state, SecureDataDestroy(handle) == 0);
    }
    SetBytes(state);
}

// --- The floor: bare OpenSSL ---

const std::array<std::uint8_t, 16> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::array<std::uint8_t, 12> kIv = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};

bool OaepWrap(const std::string& pem, RsaBlock& wrapped) {
    return pellan::bench::OaepWrap(pem, kKey, wrapped);
}

bool Pss(const std::string& pem, bool sign, RsaBlock& sig) {
    return pellan::bench::Pss(pem, sign, kKey, sig);
}

// Algorithms are fetched once, as a careful caller of OpenSSL 3 does.
const EVP_CIPHER* Aes128Gcm() {
    static EVP_CIPHER* const algorithm = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    return algorithm;
}

EVP_MAC* CmacAlgorithm() {
    static EVP_MAC* const algorithm = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    return algorithm;
}

// The associated data a value's payload is sealed with: header, one owner record, a short web
// owners text and the tag's digest.
const std::array<std::uint8_t, 60 + 264 + 16 + 32> kAad = {3};

// AES-128-GCM of in into out (tag appended) or, with decrypt, the check of in's tag.
bool Gcm(bool decrypt, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    const auto body = static_cast<int>(decrypt ? in.size() - 16 : in.size());
    if (!ctx ||
        EVP_CipherInit_ex2(ctx.get(), Aes128Gcm(), kKey.data(), kIv.data(), decrypt ? 0 : 1,
                           nullptr) != 1 ||
        EVP_CipherUpdate(ctx.get(), nullptr, &length, kAad.data(), kAad.size()) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &length, in.data(), body) != 1) {
        return false;
    }
    if (decrypt) {
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16,
                            const_cast<std::uint8_t*>(in.data() + body));
        return EVP_CipherFinal_ex(ctx.get(), out.data() + length, &length) == 1;
    }
    return EVP_CipherFinal_ex(ctx.get(), out.data() + length, &length) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + body) == 1;
}

bool Cmac() {
    MacCtxPtr ctx(EVP_MAC_CTX_new(CmacAlgorithm()), &EVP_MAC_CTX_free);
    char cipher[] = "AES-128-CBC";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                                 OSSL_PARAM_END};
    std::array<std::uint8_t, 16> out{};
    std::size_t length = 0;
    return ctx && EVP_MAC_init(ctx.get(), kKey.data(), kKey.size(), params) == 1 &&
           EVP_MAC_update(ctx.get(), kIv.data(), kIv.size()) == 1 &&
           EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) == 1;
}

void BM_FloorCreate(benchmark::State& state) {
    Fixture& f = Shared();
    const auto value = Value(state.range(0));
    std::vector<std::uint8_t> sealed(value.size() + 16);
    RsaBlock wrapped{};
    for (auto _ : state) {
        Check(state, OaepWrap(f.pem, wrapped) && Cmac() && Gcm(false, value, sealed));
    }
    SetBytes(state);
}

void BM_FloorRead(benchmark::State& state) {
    const auto value = Value(state.range(0));
    std::vector<std::uint8_t> sealed(value.size() + 16);
    Gcm(false, value, sealed);
    std::vector<std::uint8_t> out(value.size());
    for (auto _ : state) {
        Check(state, Gcm(true, sealed, out));
    }
    SetBytes(state);
}

void BM_FloorExport(benchmark::State& state) {
    Fixture& f = Shared();
    RsaBlock sig{};
    for (auto _ : state) {
        Check(state, Pss(f.pem, true, sig));
    }
    SetBytes(state);
}

void BM_FloorImport(benchmark::State& state) {
    Fixture& f = Shared();
    const auto value = Value(state.range(0));
    std::vector<std::uint8_t> sealed(value.size() + 16);
    Gcm(false, value, sealed);
    std::vector<std::uint8_t> out(value.size());
    RsaBlock sig{};
    RsaBlock wrapped{};
    Pss(f.pem, true, sig);
    OaepWrap(f.pem, wrapped);
    for (auto _ : state) {
        Check(state, Pss(f.pem, false, sig) && pellan::bench::OaepUnwrap(f.pem, wrapped) &&
                         Gcm(true, sealed, out));
    }
    SetBytes(state);
}

// --- Memory ---

double PeakMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_PeakMemory64MiB(benchmark::State& state) {
    Shared();
    // The caller's own buffers are in place (and touched) before the baseline.
    const auto value = Value(kLarge);
    std::vector<std::uint8_t> out(value.size(), 1);
    const double before = PeakMiB();
    for (auto _ : state) {
        EngineHandle handle = 0;
        Check(state, Create(value, handle) == 0);
        Check(state,
              SecureDataGetData(handle, static_cast<std::uint32_t>(out.size()), out.data()) == 0);
        SecureDataDestroy(handle);
    }
    Check(state, out == value);
    const double rise = PeakMiB() - before;
    state.counters["peak_MiB"] = PeakMiB();
    state.counters["rise_MiB"] = rise;
    state.counters["rise_x_value"] = rise / (static_cast<double>(kLarge) / kMiB);
}

// Runs first, before any other large value has raised the peak.
BENCHMARK(BM_PeakMemory64MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

#define PELLAN_SIZES ->Arg(kSmall)->Arg(kMiB)->Arg(kLarge)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_FloorCreate) PELLAN_SIZES;
BENCHMARK(BM_EntryCreate) PELLAN_SIZES;
BENCHMARK(BM_FloorRead) PELLAN_SIZES;
BENCHMARK(BM_EntryRead) PELLAN_SIZES;
BENCHMARK(BM_FloorExport) PELLAN_SIZES;
BENCHMARK(BM_EntryExport) PELLAN_SIZES;
BENCHMARK(BM_FloorImport) PELLAN_SIZES;
BENCHMARK(BM_EntryImport) PELLAN_SIZES;
// Each destroy needs a create outside the timing, so the counts are fixed.
BENCHMARK(BM_EntryDestroy)->Arg(kSmall)->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EntryDestroy)->Arg(kMiB)->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EntryDestroy)->Arg(kLarge)->Iterations(5)->Unit(benchmark::kMicrosecond);
#undef PELLAN_SIZES

}  // namespace
