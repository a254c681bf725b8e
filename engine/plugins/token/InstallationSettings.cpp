/*
 * Reads or creates the two per-installation numbers that the base secret is built from.
 * EnsureInstallationSettings handles the seed first, then the multiplier; each absent value is
 * drawn from the random generator and written through CreateNumber, whose read-back lets the value
 * that ended up in the store win over the one drawn here. A final check rejects unusable values
 * before anything is copied into settings.
 */
#include "engine/plugins/token/InstallationSettings.h"

#include <optional>

#include "engine/plugins/crypto/CryptoPrimitives.h"
#include "engine/plugins/token/BaseSecret.h"

namespace pellan {
namespace {

EngineStatus DrawNumber(CryptoPrimitives& primitives, std::uint32_t& value) {
    EngineStatus status = kSuccess;
    // Fills the four bytes of value straight from the generator.
    primitives.RandomBytes(status, sizeof value, reinterpret_cast<std::uint8_t*>(&value));
    return status;
}

// Writes value under name and reads back what the store then holds, so that of two processes
// creating it at once both go on with the one value that stayed.
std::optional<std::uint32_t> CreateNumber(SettingsStore& store, std::string_view name,
                                          std::uint32_t value) {
    if (!store.WriteNumber(kInstallationKey, name, value)) {
        return std::nullopt;
    }
    return store.ReadNumber(kInstallationKey, name);
}

}  // namespace

EngineStatus EnsureInstallationSettings(SettingsStore& store, CryptoPrimitives& primitives,
                                        InstallationSettings& settings) {
    std::optional<std::uint32_t> seed = store.ReadNumber(kInstallationKey, kBaseSecretSeedName);
    if (!seed) {
        std::uint32_t drawn = 0;
        // A drawn 0 is discarded and drawn again, because 0 is refused as a seed below.
        while (drawn == 0) {
            if (const EngineStatus status = DrawNumber(primitives, drawn); IsError(status)) {
                return status;
            }
        }
        // A failed write or read-back leaves seed empty, which turns into GeneralFailure at the
        // final check.
        seed = CreateNumber(store, kBaseSecretSeedName, drawn);
        Wipe(&drawn, sizeof drawn);
    }
    std::optional<std::uint32_t> multiplier =
        store.ReadNumber(kInstallationKey, kBaseSecretMultiplierName);
    if (!multiplier) {
        std::uint32_t drawn = 0;
        if (const EngineStatus status = DrawNumber(primitives, drawn); IsError(status)) {
            return status;
        }
        // The drawn number only picks an index: for example, drawn 13 with eight entries gives
        // index 13 % 8 = 5.
        multiplier = CreateNumber(store, kBaseSecretMultiplierName,
                                  kFullPeriodMultipliers[drawn % kFullPeriodMultipliers.size()]);
    }
    // Applies to stored and new values alike; a stored multiplier is read as 32 bits, so anything
    // above 65535 is caught here before the narrowing cast.
    if (!seed || !multiplier || *seed == 0 || *multiplier == 0 || *multiplier > 0xFFFFu) {
        return status::GeneralFailure;
    }
    settings.seed = *seed;
    settings.multiplier = static_cast<std::uint16_t>(*multiplier);
    return kSuccess;
}

}  // namespace pellan
