#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/frame/EngineStatus.h"
#include "engine/policy/AccessKind.h"
#include "engine/policy/SecureDataPolicy.h"
#include "engine/policy/WebOwners.h"

namespace pellan {

// The owner value and requesting identity that stand for this machine. Every access made in
// this system carries it.
inline constexpr std::uint64_t kThisMachine = 0;

// The per-object policy that decides every access to a protected value.
struct AccessPolicy {
    std::uint64_t creator = 0;
    std::vector<std::uint64_t> owners;
    std::uint64_t sensitivityLevel = 0;
    std::int32_t appAccessControl = 0;
    std::int32_t deviceLocality = 0;
    std::uint32_t flags = 0;
    std::uint16_t reserved = 0;
    WebOwnerList webOwners;

    bool noStore() const noexcept { return (flags & policy_flags::kNoStore) != 0; }
    bool noRead() const noexcept { return (flags & policy_flags::kNoRead) != 0; }

    // NotPermittedByPolicy when the kind's flag or web owner test fails, GeneralFailure without
    // owners, AccessDenied when requester is not an owner.
    EngineStatus Check(const Access& access, std::uint64_t requester = kThisMachine) const;

    // The five values callers see.
    SecureDataPolicy ToRecord() const noexcept;
};

// The policy of a new value from the caller's record and owners: UnsupportedOwnerCount unless
// there is exactly one owner, UnsupportedPolicy unless sensitivityLevel, appAccessControl and
// deviceLocality are all 0 (tested in that order). Web owners are left to the caller.
EngineStatus BuildAccessPolicy(const SecureDataPolicy& record,
                               std::span<const std::uint64_t> owners, AccessPolicy& policy);

}  // namespace pellan
