#include "base/tls.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/host_name_verification.hpp>
#include <asio/ssl/stream.hpp>

#include <memory>
#include <thread>

namespace fm {
namespace {

// A self-signed certificate for "localhost", made fresh for each run.
struct TestCertificate {
    std::vector<std::uint8_t> der;
    std::string cert_pem;
    std::string key_pem;

    TestCertificate() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name,
                                                  const_cast<char*>("DNS:localhost"));
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        X509_sign(cert, key, EVP_sha256());

        unsigned char* out = nullptr;
        const int len = i2d_X509(cert, &out);
        der.assign(out, out + len);
        OPENSSL_free(out);
        cert_pem = to_pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
        key_pem = to_pem([&](BIO* b) {
            PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
        });
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    template <typename Write>
    static std::string to_pem(Write write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        const long len = BIO_get_mem_data(bio, &data);
        std::string s(data, static_cast<std::size_t>(len));
        BIO_free(bio);
        return s;
    }
};

// Connects to a TLS server on loopback that presents `cert`; answers whether
// the client accepted it under `config`.
bool handshake_succeeds(const TestCertificate& cert, asio::ssl::context& config) {
    asio::io_context io;
    asio::ssl::context server_ctx(asio::ssl::context::tls_server);
    server_ctx.use_certificate(asio::buffer(cert.cert_pem), asio::ssl::context::pem);
    server_ctx.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto endpoint = acceptor.local_endpoint();

    std::thread server([&] {
        asio::ssl::stream<asio::ip::tcp::socket> stream(acceptor.accept(), server_ctx);
        std::error_code ignored;
        stream.handshake(asio::ssl::stream_base::server, ignored);
    });
    asio::ssl::stream<asio::ip::tcp::socket> client(io, config);
    client.set_verify_callback(asio::ssl::host_name_verification("localhost"));
    SSL_set_tlsext_host_name(client.native_handle(), "localhost");
    client.lowest_layer().connect(endpoint);
    std::error_code ec;
    client.handshake(asio::ssl::stream_base::client, ec);
    client.lowest_layer().close();
    server.join();
    return !ec;
}

TEST(TlsClientConfig, TrustsExtraRootsGivenAsDerOrPem) {
    const TestCertificate cert;
    const std::vector<std::uint8_t> pem(cert.cert_pem.begin(), cert.cert_pem.end());
    for (const auto& form : {cert.der, pem}) {
        auto config = tls::client_config(std::vector<std::vector<std::uint8_t>>{form});
        ASSERT_TRUE(config.has_value()) << config.error().message();
        EXPECT_TRUE(handshake_succeeds(cert, **config));
    }
    // The same root twice is no fault.
    EXPECT_TRUE(
        tls::client_config(std::vector<std::vector<std::uint8_t>>{cert.der, cert.der}).has_value());
}

TEST(TlsClientConfig, RefusesAnUnknownServer) {
    const TestCertificate cert;
    auto config = tls::client_config({});
    ASSERT_TRUE(config.has_value());
    EXPECT_FALSE(handshake_succeeds(cert, **config));
}

TEST(TlsClientConfig, AnUnreadableExtraRootIsAnIoFailure) {
    const TestCertificate cert;
    std::vector<std::uint8_t> truncated(cert.der.begin(), cert.der.begin() + cert.der.size() / 2);
    for (const auto& bad :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'x', 'y'}, truncated}) {
        auto config = tls::client_config(std::vector<std::vector<std::uint8_t>>{cert.der, bad});
        ASSERT_FALSE(config.has_value());
        EXPECT_EQ(config.error().code(), ErrorCode::Io);
        EXPECT_EQ(config.error().message(), "io: extra root certificate 1 is not a certificate");
    }
}

}  // namespace
}  // namespace fm
