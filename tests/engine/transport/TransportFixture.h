#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "tests/engine/harness/NewValue.h"
#include "tests/engine/harness/SharedEngine.h"
#include "tests/engine/harness/SharedEngineTest.h"
#include "tests/support/tls/TestPki.h"
#include "tests/support/tls/TlsTestServer.h"

namespace pellan::testing {

// The test authority, trusted alone before the first connection loads the trust store; a
// server it vouches for, a self-signed one, and another self-signed one whose key nobody pins.
struct TransportPki {
    testtls::TestCertificateAuthority authority;
    testtls::ServerIdentity trusted = authority.IssueServer();
    testtls::ServerIdentity selfSigned = testtls::MakeSelfSignedServer();
    testtls::ServerIdentity stranger = testtls::MakeSelfSignedServer();
};

struct Sent {
    EngineStatus status = 0xDEAD;
    std::uint32_t httpStatus = 0xDEAD;
    std::uint32_t headerSize = 0xDEAD;
    std::uint32_t bodySize = 0xDEAD;
};

// Sessions and values of the shared engine, both taken down at the end of each test. The engine
// starts with the suite, since some tests set up their sessions without the base's SetUp.
class TransportTest : public SharedEngineTest {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(StartSharedEngine(), kSuccess);
        if (pki_ == nullptr) {
            pki_ = new TransportPki();
            std::string pattern =
                (std::filesystem::temp_directory_path() / "pellan-transport-XXXXXX").string();
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            testtls::TrustOnly(pki_->authority, pattern);
        }
    }

    void TearDown() override {
        for (EngineHandle handle : sessions_) {
            SecureTransportDestroy(handle);
        }
        SharedEngineTest::TearDown();
    }

    static const TransportPki& Pki() { return *pki_; }

    EngineHandle Open(const std::string& url, const char* serverKey = nullptr,
                      std::uint32_t method = 0, std::uint32_t timeout = 20000) {
        EngineHandle handle = 0;
        EXPECT_EQ(SecureTransportOpen(url.c_str(), serverKey, method, timeout, &handle), kSuccess);
        if (handle != 0) {
            sessions_.push_back(handle);
        }
        return handle;
    }

    EngineHandle MakeValue(std::string plaintext, std::uint32_t flags = 0,
                           std::string webOwners = R"(["127.0.0.1"])") {
        return SharedEngineTest::MakeValue(std::move(plaintext), flags, std::move(webOwners));
    }

    static Sent Send(EngineHandle session, const std::string& body = {}, std::uint32_t format = 1,
                     const std::string& descriptors = {}) {
        Sent sent;
        sent.status =
            SecureTransportSendRequest(session, body.c_str(), format, descriptors.c_str(),
                                       &sent.httpStatus, &sent.headerSize, &sent.bodySize);
        return sent;
    }

    // The fetched text without its terminator, or the refusal in status.
    static std::string Body(EngineHandle session, std::uint32_t size, EngineStatus& status) {
        std::string text(size == 0 ? 1 : size, '\x7f');
        status = SecureTransportGetResponseBody(session, size, text.data());
        return text.substr(0, text.find('\0'));
    }
    static std::string Header(EngineHandle session, std::uint32_t size, EngineStatus& status) {
        std::string text(size == 0 ? 1 : size, '\x7f');
        status = SecureTransportGetResponseHeader(session, size, text.data());
        return text.substr(0, text.find('\0'));
    }

    static std::string Descriptor(EngineHandle handle, const std::string& path,
                                  const std::string& extra = {}) {
        return R"({"InstanceID":)" + std::to_string(handle) + R"(,"Path":")" + path + "\"" + extra +
               "}";
    }

    // Pinned-key files still on disk.
    static std::vector<std::string> PinFilesLeft() {
        std::vector<std::string> names;
        const std::filesystem::path folder = SharedSandbox().dataDirectory() / "temp_certs";
        if (std::filesystem::exists(folder)) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    std::vector<EngineHandle> sessions_;

  private:
    static inline TransportPki* pki_ = nullptr;
};

}  // namespace pellan::testing
