#pragma once

#include <memory>
#include <string>

#include "frontend/JsonHelpers.h"

namespace pellan {

// An access token as parsed from a request or built for a reply. Only the token code creates,
// changes and checks it; an exchange merely owns it.
struct AccessToken {
    AccessToken() = default;
    AccessToken(const AccessToken&) = delete;
    AccessToken& operator=(const AccessToken&) = delete;
    // The signature is a credential of its own: whoever reads it can replay the token.
    ~AccessToken() { Wipe(signature.data(), signature.size()); }

    JsonPtr header;
    JsonPtr claims;
    // The signature part as presented or issued (Base64); empty when absent.
    std::string signature;
    // The last check of the signature succeeded.
    bool verified = false;
    // The claims changed, or were never checked, since the last check.
    bool needsCheck = true;
    // The token handed in as "old-rat" to continue its session.
    std::shared_ptr<AccessToken> previous;
};

}  // namespace pellan
