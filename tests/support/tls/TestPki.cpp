/*
 * Makes RSA keys and X.509 certificates with OpenSSL at run time: a self-signed authority root,
 * server certificates it signs, and self-signed server certificates, all built by one certificate
 * routine. PEM output goes through memory BIOs whose contents are copied into strings. Every
 * failing OpenSSL call becomes a std::runtime_error through Check. TrustOnly writes the authority
 * certificate to a file and points OpenSSL's default trust-store variables at it.
 */
#include "tests/support/tls/TestPki.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace pellan::testtls {
namespace {

// Deleter for BIOs, so a memory BIO is freed even when Check throws.
struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("OpenSSL failed: ") + what);
    }
}

// BIO_get_mem_data gives a pointer into the BIO's own buffer and its length; the bytes are copied
// so the string outlives the BIO.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // No configuration database is set, so extension values cannot refer to config sections; the
    // issuer and subject let values such as "hash" be worked out from the certificates.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Check(extension != nullptr, "X509V3_EXT_conf_nid");
    // The extension is copied into the certificate, so it is freed before the result is checked,
    // on success and failure alike.
    const int added = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    Check(added == 1, "X509_add_ext");
}

// A certificate for subject's key, signed with signer's key; issuer null means self-signed.
CertPtr MakeCertificate(const KeyPtr& subjectKey, const char* commonName, bool isAuthority,
                        X509* issuer, const KeyPtr& signerKey) {
    // Shared by every call and atomic, so certificates made in one process get distinct serials:
    // 1000, 1001 and so on.
    static std::atomic<long> serial{1000};
    CertPtr cert(X509_new(), X509Free{});
    Check(cert != nullptr, "X509_new");
    // Version value 2 means X.509 v3, which the extensions need.
    Check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
    Check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++) == 1, "serial");
    // Valid from one hour before now until seven days (604800 seconds) after.
    Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
    Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600) != nullptr, "notAfter");
    Check(X509_set_pubkey(cert.get(), subjectKey.get()) == 1, "X509_set_pubkey");
    X509_NAME* name = X509_get_subject_name(cert.get());
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                     0) == 1,
          "subject");
    // For a self-signed certificate the issuer is the certificate itself, so its issuer name
    // copies the subject set just above; the subject must be filled first.
    X509* issuerCert = issuer != nullptr ? issuer : cert.get();
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert)) == 1, "issuer");
    if (isAuthority) {
        AddExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
        // The key identifier hash is taken from the subject public key, which is why the key is
        // set before the extensions.
        AddExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    } else {
        AddExtension(cert.get(), issuerCert, NID_basic_constraints, "CA:FALSE");
        // Both the address and the name are listed, so a client connecting to either one matches
        // the certificate.
        AddExtension(cert.get(), issuerCert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        AddExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers every field set above.
    Check(X509_sign(cert.get(), signerKey.get(), EVP_sha256()) > 0, "X509_sign");
    return cert;
}

}  // namespace

std::string ServerIdentity::PublicKeyPem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    Check(bio && PEM_write_bio_PUBKEY(bio.get(), key.get()) == 1, "PEM_write_bio_PUBKEY");
    return BioText(bio.get());
}

KeyPtr NewRsaKey() {
    KeyPtr key(EVP_RSA_gen(2048), EvpPkeyFree{});
    Check(key != nullptr, "EVP_RSA_gen");
    return key;
}

// key_ is declared before certificate_, so the key exists when the root certificate is made and
// signed with it.
TestCertificateAuthority::TestCertificateAuthority()
    : key_(NewRsaKey()),
      certificate_(MakeCertificate(key_, "Pellan Test Root", true, nullptr, key_)) {}

ServerIdentity TestCertificateAuthority::IssueServer() const {
    KeyPtr key = NewRsaKey();
    // The authority certificate supplies the issuer name, and the authority key signs.
    CertPtr cert = MakeCertificate(key, "127.0.0.1", false, certificate_.get(), key_);
    return ServerIdentity{std::move(key), std::move(cert)};
}

std::string TestCertificateAuthority::CertificatePem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    Check(bio && PEM_write_bio_X509(bio.get(), certificate_.get()) == 1, "PEM_write_bio_X509");
    return BioText(bio.get());
}

ServerIdentity MakeSelfSignedServer() {
    KeyPtr key = NewRsaKey();
    // With no issuer and the subject's own key as signer, the certificate names and signs itself.
    CertPtr cert = MakeCertificate(key, "127.0.0.1", false, nullptr, key);
    return ServerIdentity{std::move(key), std::move(cert)};
}

void TrustOnly(const TestCertificateAuthority& authority, const std::filesystem::path& folder) {
    // An empty certificate folder keeps OpenSSL from finding any other certificates by directory
    // lookup.
    std::filesystem::create_directories(folder / "empty-cert-dir");
    const std::filesystem::path file = folder / "ca.pem";
    // The temporary stream is flushed and closed at the end of this statement, before the
    // variables name the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << authority.CertificatePem();
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    ::setenv("SSL_CERT_DIR", (folder / "empty-cert-dir").c_str(), 1);
}

}  // namespace pellan::testtls
