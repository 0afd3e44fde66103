#include "base/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <limits>
#include <string>

namespace fm::tls {
namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

X509Ptr parse_certificate(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return nullptr;
    }
    const unsigned char* p = bytes.data();
    X509Ptr der(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
    if (der && p == bytes.data() + bytes.size()) return der;
    std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) return nullptr;
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::string openssl_error_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

Expected<std::shared_ptr<asio::ssl::context>> client_config(
    std::span<const std::vector<std::uint8_t>> extra_roots) {
    std::error_code ec;
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1) {
        return fail(CoreError::io("TLS configuration: " + openssl_error_text()));
    }
    context->set_options(
        asio::ssl::context::default_workarounds | asio::ssl::context::no_compression, ec);
    if (!ec) context->set_verify_mode(asio::ssl::verify_peer, ec);
    if (!ec) context->set_default_verify_paths(ec);
    if (ec) return fail(CoreError::io("TLS configuration: " + ec.message()));

    X509_STORE* store = SSL_CTX_get_cert_store(context->native_handle());
    for (std::size_t i = 0; i < extra_roots.size(); ++i) {
        X509Ptr cert = parse_certificate(extra_roots[i]);
        if (!cert) {
            ERR_clear_error();
            return fail(CoreError::io("extra root certificate " + std::to_string(i) +
                                      " is not a certificate"));
        }
        if (X509_STORE_add_cert(store, cert.get()) != 1) {
            // The same root given twice is not a fault of the configuration.
            const unsigned long code = ERR_peek_last_error();
            if (ERR_GET_REASON(code) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
                return fail(CoreError::io("extra root certificate " + std::to_string(i) + ": " +
                                          openssl_error_text()));
            }
            ERR_clear_error();
        }
    }
    return context;
}

}  // namespace fm::tls
