#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/tls/TestPki.h"

namespace pellan::testing {

// A test authority trusted alone by this process, and a server it vouches for. Made before the
// first connection loads the trust store, kept for the rest of the program.
struct TransportPki {
    testtls::TestCertificateAuthority authority;
    testtls::ServerIdentity trusted = authority.IssueServer();
};

inline const TransportPki& TrustedPki() {
    static const TransportPki* pki = [] {
        auto* made = new TransportPki();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pellan-frontend-tls-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        testtls::TrustOnly(made->authority, pattern);
        return made;
    }();
    return *pki;
}

}  // namespace pellan::testing
