#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame/EngineLock.h"
#include "engine/frame/EngineSettings.h"
#include "engine/frame/EngineState.h"
#include "engine/plugins/connection/ConnectionFactory.h"
#include "engine/plugins/connection/ConnectionProvider.h"
#include "engine/plugins/descriptors/RequestBody.h"
#include "tests/support/tls/TestPki.h"
#include "tests/support/tls/TlsTestServer.h"

namespace pellan::test {

// A request body with the text, headers and pinning mode a test gives it.
class StubBody final : public RequestBody {
  public:
    explicit StubBody(std::string_view text = {}, PinningMode mode = PinningMode::None) {
        if (!text.empty()) {
            bodyText_ = SecureBuffer::FromText(text);
        }
        pinningMode_ = mode;
    }
    void AddOnceHeader(std::string name, std::string_view value) {
        headers_.push_back(HeaderEntry{std::move(name), SecureBuffer::FromText(value), 1});
    }
    void SetBody(EngineStatus& status, std::uint32_t, const char*) override {
        status = status::NotImplemented;
    }
    void Initialise(EngineStatus& status, std::uint32_t, const char*, std::uint32_t, const char*,
                    const char*, std::uint8_t) override {
        status = status::NotImplemented;
    }
};

inline HeaderEntry Header(std::string name, std::string_view value, std::uint32_t once = 0) {
    return HeaderEntry{std::move(name), SecureBuffer::FromText(value), once};
}

// The test authority, made once per test program and trusted alone before any connection
// loads the trust store; a server it vouches for, a self-signed one, and a key of nobody's.
struct TestPkiSet {
    testtls::TestCertificateAuthority authority;
    testtls::ServerIdentity trusted = authority.IssueServer();
    testtls::ServerIdentity selfSigned = testtls::MakeSelfSignedServer();
    testtls::ServerIdentity stranger = testtls::MakeSelfSignedServer();
};

// A data directory (setting 257) of its own for each test, the shared test PKI, and helpers to
// make connections and send under the engine lock as the engine does.
class TransferFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (pki_ == nullptr) {
            pki_ = new TestPkiSet();
            std::string pattern =
                (std::filesystem::temp_directory_path() / "pellan-trust-XXXXXX").string();
            trustFolder_ = ::mkdtemp(pattern.data());
            testtls::TrustOnly(pki_->authority, trustFolder_);
        }
    }

    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pellan-conn-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        std::vector<std::uint8_t> bytes;
        for (char c : root_.string()) {
            bytes.push_back(static_cast<std::uint8_t>(c));
            bytes.push_back(0);
        }
        bytes.insert(bytes.end(), {0, 0});
        ASSERT_EQ(Engine().settings.Set(setting::DataDirectory, bytes.data(), bytes.size()),
                  kSuccess);
    }

    void TearDown() override { std::filesystem::remove_all(root_); }

    static const TestPkiSet& Pki() { return *pki_; }

    static ConnectionProviderPtr NewConnection(const std::string& url,
                                               std::uint32_t method = method::Get,
                                               std::uint32_t timeoutMs = 20000) {
        ConnectionFactory factory;
        ConnectionProviderPtr connection(factory.CreateConnection());
        EngineStatus status = 0xDEAD;
        connection->Initialise(status, url.c_str(), method, timeoutMs);
        EXPECT_EQ(status, kSuccess);
        return connection;
    }

    // Sends as an engine entry point does: with the engine lock held once.
    static EngineStatus Send(ConnectionProvider& connection, RequestBody& body,
                             std::unique_ptr<ConnectionResponse>& response) {
        EngineLockGuard guard(Engine().lock);
        EngineStatus status = 0xDEAD;
        connection.Send(status, &body, &response);
        return status;
    }

    // Pinned-key files still on disk.
    std::vector<std::string> PinFilesLeft() const {
        std::vector<std::string> names;
        const std::filesystem::path folder = root_ / "temp_certs";
        if (std::filesystem::exists(folder)) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    const std::filesystem::path& dataDirectory() const { return root_; }

    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    static inline TestPkiSet* pki_ = nullptr;
    static inline std::filesystem::path trustFolder_;
    std::filesystem::path root_;
};

}  // namespace pellan::test
