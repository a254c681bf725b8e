#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

namespace pellan::testtls {

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const noexcept { X509_free(cert); }
};
using KeyPtr = std::shared_ptr<EVP_PKEY>;
using CertPtr = std::shared_ptr<X509>;

// A key pair and the certificate a test server presents with it.
struct ServerIdentity {
    KeyPtr key;
    CertPtr certificate;

    // The public key as a PEM SubjectPublicKeyInfo ("-----BEGIN PUBLIC KEY-----").
    std::string PublicKeyPem() const;
};

// A fresh RSA-2048 key pair; throws std::runtime_error when OpenSSL fails.
KeyPtr NewRsaKey();

// A test certificate authority made at run time: its own key and self-signed root certificate.
class TestCertificateAuthority {
  public:
    TestCertificateAuthority();

    // A server certificate for 127.0.0.1 and localhost, signed by this authority.
    ServerIdentity IssueServer() const;
    std::string CertificatePem() const;
    const KeyPtr& key() const noexcept { return key_; }

  private:
    KeyPtr key_;
    CertPtr certificate_;
};

// A server certificate for 127.0.0.1 and localhost that signs itself (no authority trusts it).
ServerIdentity MakeSelfSignedServer();

// Makes the test authority the only root OpenSSL trusts by default in this process: its
// certificate is written to folder/ca.pem and named by SSL_CERT_FILE, and SSL_CERT_DIR names an
// empty folder beside it. Call it before anything loads the default trust store.
void TrustOnly(const TestCertificateAuthority& authority, const std::filesystem::path& folder);

}  // namespace pellan::testtls
