/*
 * Decides whether a policy allows an access, and converts between the record callers use and the
 * internal policy. Check first applies the rule for the access kind, using the noRead or noStore
 * flag or the web owner list. It then requires the requester to be one of the owners, so a refusal
 * based on the kind is reported before any owner test. BuildAccessPolicy copies flags and reserved
 * before validating anything, so those two fields are set even when it fails.
 */
#include "engine/policy/AccessPolicy.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <string>

#include "engine/policy/UrlHost.h"

namespace pellan {
namespace {

// The sizes are compared first so that std::equal never runs past b. Each byte goes through
// unsigned char before tolower. For example, "Example.COM" equals "example.com".
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool HostIsWebOwner(std::string_view url, const WebOwnerList& webOwners) {
    const std::optional<std::string> host = HttpsUrlHost(url);
    return host && std::any_of(webOwners.begin(), webOwners.end(),
                               [&](const std::string& owner) { return EqualNoCase(*host, owner); });
}

// The refusal each kind's rule gives, or success.
EngineStatus CheckKind(const AccessPolicy& policy, const Access& access) {
    bool permitted = true;
    switch (access.kind) {
        case AccessKind::ReadPlaintext:
        case AccessKind::Reseal:
            permitted = !policy.noRead();
            break;
        case AccessKind::ExportSealed:
        case AccessKind::SealedToUrl:
            permitted = !policy.noStore();
            break;
        // This is the reverse of the other kinds: both flags must be set. Flags 3 permit it, while
        // flags 1 or 2 refuse it.
        case AccessKind::UseAsExtraKey:
            // A password must never leave the engine in either form.
            permitted = policy.noRead() && policy.noStore();
            break;
        case AccessKind::PlaintextToUrl:
            // This rule ignores both flags and depends only on the URL's host.
            permitted = HostIsWebOwner(access.url, policy.webOwners);
            break;
    }
    return permitted ? kSuccess : status::NotPermittedByPolicy;
}

}  // namespace

EngineStatus AccessPolicy::Check(const Access& access, std::uint64_t requester) const {
    if (const EngineStatus kindStatus = CheckKind(*this, access); IsError(kindStatus)) {
        return kindStatus;
    }
    // A policy without owners gives GeneralFailure, which is kept apart from AccessDenied for a
    // requester who is not an owner.
    if (owners.empty()) {
        return status::GeneralFailure;
    }
    // With the default requester kThisMachine, owners {0} grants access.
    return std::find(owners.begin(), owners.end(), requester) != owners.end()
               ? kSuccess
               : status::AccessDenied;
}

SecureDataPolicy AccessPolicy::ToRecord() const noexcept {
    // The values are listed in the record's field order. creator, owners and webOwners have no
    // place in the record.
    return SecureDataPolicy{appAccessControl, deviceLocality, sensitivityLevel, flags, reserved};
}

EngineStatus BuildAccessPolicy(const SecureDataPolicy& record,
                               std::span<const std::uint64_t> owners, AccessPolicy& policy) {
    // owners is replaced only on success, so on failure it keeps its earlier contents.
    policy.creator = 0;
    policy.flags = record.flags;
    policy.reserved = record.reserved;
    if (owners.size() != 1) {
        return status::UnsupportedOwnerCount;
    }
    // Any nonzero value among the three gives UnsupportedPolicy.
    if (record.sensitivityLevel != 0 || record.appAccessControl != 0 ||
        record.deviceLocality != 0) {
        return status::UnsupportedPolicy;
    }
    try {
        policy.owners.assign(owners.begin(), owners.end());
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    return kSuccess;
}

}  // namespace pellan
