// A throwaway certificate authority and a server certificate for loopback https.

#include "demo_site.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#ifdef __unix__
#include <fcntl.h>
#include <unistd.h>
#endif
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

namespace demo {

namespace {

// One deleter type for every OpenSSL handle and FILE used here; overloading picks the matching
// free call for each unique_ptr.
struct Deleters {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
    void operator()(X509 *x) const { X509_free(x); }
    void operator()(X509_EXTENSION *e) const { X509_EXTENSION_free(e); }
    void operator()(BIGNUM *b) const { BN_free(b); }
    void operator()(FILE *f) const { std::fclose(f); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleters>;
using Cert = std::unique_ptr<X509, Deleters>;

// Turns any failed step into an exception naming it; since all files are written last, a failure
// stops before anything is written.
void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificates: ") + what + " failed");
}

Key newKey()
{
    // An elliptic-curve key on P-256; a null result means generation failed.
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void setRandomSerial(X509 *cert)
{
    unsigned char bytes[16];
    check(RAND_bytes(bytes, sizeof bytes) == 1, "random serial");
    // BN_bin2bn reads the bytes big-endian, so bytes[0] holds the sign bit of the 128-bit serial.
    bytes[0] &= 0x7f;  // keep it positive
    std::unique_ptr<BIGNUM, Deleters> bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
    check(bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr, "serial number");
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names issuer and subject, which extensions such as the key identifiers read;
    // nodb means no configuration database, so every value is given inline.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Deleters> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext && X509_add_ext(cert, ext.get(), -1) == 1, "certificate extension");
}

Cert newCertificate(EVP_PKEY *key, const char *commonName, X509 *issuer)
{
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // The value 2 stands for X.509 version 3, which extensions require.
    check(X509_set_version(cert.get(), 2) == 1, "certificate version");
    setRandomSerial(cert.get());
    // Valid from a day back, so a clock running slightly behind does not reject it, until a year
    // ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Velarion tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                               0);
    // Without an issuer the certificate names itself as issuer, making it self-signed, as the CA
    // is.
    check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");
    return cert;
}

// Writes a PEM file; a private one is readable by its owner only from the start.
void writeFile(const std::filesystem::path &path, const std::function<int(FILE *)> &write, bool isPrivate = false)
{
#ifdef __unix__
    // The mode applies only when the file is created, and still under the umask; an existing file
    // keeps its old mode, which is why the key file is removed first.
    const int fd = ::open(path.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, isPrivate ? 0600 : 0644);
    std::unique_ptr<FILE, Deleters> file(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
    // fdopen failed, so no FILE owns the descriptor and it is closed by hand.
    if (fd >= 0 && !file)
        ::close(fd);
#else
    (void)isPrivate;
    std::unique_ptr<FILE, Deleters> file(std::fopen(path.string().c_str(), "wb"));
#endif
    if (!file)
        throw std::runtime_error("test certificates: cannot write " + path.string());
    // The PEM write functions return 1 on success.
    check(write(file.get()) == 1, "writing PEM");
}

} // namespace

void makeTestCertificates(const std::string &dir)
{
    std::error_code ec;
    // The error code is ignored; the is_directory check decides whether to go on.
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir))
        throw std::runtime_error("test certificates: " + dir + " is not a folder");

    Key caKey = newKey();
    Cert ca = newCertificate(caKey.get(), "Velarion test CA", nullptr);
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // The CA signs itself with its own key.
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "signing the CA");

    Key serverKey = newKey();
    // Passing ca as issuer lets keyid:always copy the CA's subject key identifier into the server
    // certificate.
    Cert server = newCertificate(serverKey.get(), "127.0.0.1", ca.get());
    addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "signing the server certificate");

    const std::filesystem::path base(dir);
    writeFile(base / "ca.pem", [&](FILE *f) { return PEM_write_X509(f, ca.get()); });
    writeFile(base / "server.pem", [&](FILE *f) { return PEM_write_X509(f, server.get()); });
    // Removing an earlier key file makes the write below create it anew with mode 0600.
    std::filesystem::remove(base / "server.key", ec);  // so the file is made afresh with its mode
    writeFile(
        base / "server.key",
        [&](FILE *f) { return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr); }, true);
}

} // namespace demo
