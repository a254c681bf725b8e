#pragma once

#include <cstdint>
#include <string_view>

#include "engine/frame/EngineStatus.h"
#include "platform/SettingsStore.h"

namespace pellan {

class CryptoPrimitives;

// Where the installation keeps the inputs of its base secret.
inline constexpr std::string_view kInstallationKey = "SOFTWARE\\Quolm\\Pellan";
inline constexpr std::string_view kBaseSecretSeedName = "BaseSecretSeed";
inline constexpr std::string_view kBaseSecretMultiplierName = "BaseSecretMultiplier";

struct InstallationSettings {
    std::uint32_t seed = 0;
    std::uint16_t multiplier = 0;
};

// Reads the base-secret seed and multiplier, creating whichever is absent (the seed from the
// random generator, never 0; the multiplier drawn from kFullPeriodMultipliers). Values already
// present are never changed: every token of the installation depends on them. A stored seed of
// 0 or a multiplier outside 1 to 65535 is GeneralFailure rather than a silently weak secret; so
// is a store that cannot be read or written. Random failures pass on their status.
EngineStatus EnsureInstallationSettings(SettingsStore& store, CryptoPrimitives& primitives,
                                        InstallationSettings& settings);

}  // namespace pellan
