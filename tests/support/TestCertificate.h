#pragma once
// A self-signed certificate for 127.0.0.1 and its key, made afresh for a test (OpenSSL), for an https
// test server; its PEM text is what a client that is to trust it needs.
//
// Header-only; links with OpenSSL's libcrypto.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

class TTestCertificate {
 public:
  TTestCertificate() {
    FKey.reset(EVP_EC_gen("P-256"));
    if (!FKey) throw std::runtime_error("no key for the test certificate");
    X509* certificate = X509_new();
    FCertificate.reset(certificate);
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, FKey.get());
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    // Clients match the host against the subject's alternative names, not its common name.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    for (const auto& [id, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                    std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value);
      if (extension == nullptr || !X509_add_ext(certificate, extension, -1))
        throw std::runtime_error("the test certificate takes no extension");
      X509_EXTENSION_free(extension);
    }
    if (!X509_sign(certificate, FKey.get(), EVP_sha256()))
      throw std::runtime_error("cannot sign the test certificate");
  }

  X509* Certificate() const { return FCertificate.get(); }
  EVP_PKEY* Key() const { return FKey.get(); }

  std::string Pem() const {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), FCertificate.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> FKey{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> FCertificate{nullptr, X509_free};
};
