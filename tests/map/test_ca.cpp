#include "map/test_ca.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace nTestMap {

namespace {

// Certificates start an hour back so a test machine's clock skew cannot make them "not yet valid".
constexpr long kValidBeforeNowS = 3600;
constexpr long kValidForS = 24 * 3600;

using tPkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using tX509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

tPkeyPtr makeKey() {
  tPkeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) throw std::runtime_error("test CA: key generation failed");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) throw std::runtime_error("test CA: bad extension " + value);
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

tX509Ptr makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName) {
  tX509Ptr cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7F;  // positive
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kValidBeforeNowS);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidForS);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

std::string toPem(int (*write)(BIO*, void*), void* object) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  write(bio.get(), object);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

std::string certificateToPem(X509* cert) {
  return toPem([](BIO* bio, void* x) { return PEM_write_bio_X509(bio, static_cast<X509*>(x)); }, cert);
}

std::string keyToPem(EVP_PKEY* key) {
  return toPem(
      [](BIO* bio, void* k) {
        return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
      },
      key);
}

}  // namespace

struct tTestCa::tKeys {
  tPkeyPtr key{nullptr, EVP_PKEY_free};
  tX509Ptr certificate{nullptr, X509_free};
};

tTestCa::tTestCa(const std::string& commonName) : m_keys(std::make_unique<tKeys>()) {
  m_keys->key = makeKey();
  m_keys->certificate = makeCertificate(m_keys->key.get(), commonName);
  X509* cert = m_keys->certificate.get();
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(cert, cert, NID_subject_key_identifier, "hash");
  if (X509_sign(cert, m_keys->key.get(), EVP_sha256()) == 0) throw std::runtime_error("test CA: signing failed");
  m_certificatePem = certificateToPem(cert);
}

tTestCa::~tTestCa() = default;

tIssuedCertificate tTestCa::issue(const std::vector<std::string>& dnsNames,
                                  const std::vector<std::string>& ipAddresses) const {
  tPkeyPtr key = makeKey();
  const std::string commonName = dnsNames.empty() ? ipAddresses.at(0) : dnsNames[0];
  tX509Ptr cert = makeCertificate(key.get(), commonName);
  X509* issuer = m_keys->certificate.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  std::string names;
  for (const auto& dns : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
  addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), issuer, NID_subject_alt_name, names);
  addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  if (X509_sign(cert.get(), m_keys->key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("test CA: signing failed");
  }
  return {certificateToPem(cert.get()), keyToPem(key.get())};
}

void tTestCa::writeCertificate(const std::filesystem::path& file) const {
  std::ofstream(file, std::ios::binary) << m_certificatePem;
}

}  // namespace nTestMap
