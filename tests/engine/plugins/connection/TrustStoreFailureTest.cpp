/*
 * Points the standard certificate-file and certificate-directory environment variables at paths
 * that do not exist. It then checks that Initialise fails with TransferFailed instead of going on
 * with an empty trust store.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "engine/plugins/connection/ConnectionFactory.h"
#include "engine/plugins/connection/ConnectionProvider.h"

namespace pellan {
namespace {

// Runs in a program of its own: the trust store is loaded once per process.
TEST(TrustStoreTest, ConnectionsFailToInitialiseRatherThanTrustNothing) {
    const std::filesystem::path missing =
        std::filesystem::temp_directory_path() / "pellan-no-such-trust-store";
    // The folder must be absent, or the variables would point at something that might load.
    ASSERT_FALSE(std::filesystem::exists(missing));
    ::setenv("SSL_CERT_FILE", (missing / "ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", (missing / "certs").c_str(), 1);

    ConnectionFactory factory;
    // The second attempt shows the failure persists after the one load per process, rather than
    // only the first Initialise failing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ConnectionProviderPtr connection(factory.CreateConnection());
        EngineStatus status = 0xDEAD;
        connection->Initialise(status, "https://127.0.0.1/", method::Get, 1000);
        EXPECT_EQ(status, status::TransferFailed) << attempt;
    }
}

}  // namespace
}  // namespace pellan
