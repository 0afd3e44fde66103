#include "crypto/x25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace fm::crypto {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

CoreError openssl_failure(const char* what) {
    ERR_clear_error();
    return CoreError::internal(std::string("crypto: x25519 ") + what + " failed");
}

Expected<void> check_size(std::span<const std::uint8_t> key, const char* which) {
    if (key.size() != kX25519KeySize) {
        return fail(CoreError::invalid_argument(std::string("crypto: an x25519 ") + which +
                                                " key must be 32 bytes, got " +
                                                std::to_string(key.size())));
    }
    return {};
}

Expected<X25519PublicKey> public_of(EVP_PKEY* key) {
    X25519PublicKey out;
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != out.size())
        return fail(openssl_failure("public key export"));
    return out;
}

}  // namespace

Expected<X25519KeyPair> x25519_generate() {
    auto secret = SecretKey::generate();
    if (!secret) return std::unexpected(std::move(secret.error()));
    auto pub = x25519_public_from_private(secret->span());
    if (!pub) return std::unexpected(std::move(pub.error()));
    return X25519KeyPair{std::move(*secret), *pub};
}

Expected<X25519PublicKey> x25519_public_from_private(std::span<const std::uint8_t> private_key) {
    if (auto r = check_size(private_key, "private"); !r)
        return std::unexpected(std::move(r.error()));
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                          private_key.size()));
    if (!key) return fail(openssl_failure("private key import"));
    return public_of(key.get());
}

Expected<SecretKey> x25519_shared_secret(std::span<const std::uint8_t> private_key,
                                         std::span<const std::uint8_t> peer_public_key) {
    if (auto r = check_size(private_key, "private"); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = check_size(peer_public_key, "public"); !r)
        return std::unexpected(std::move(r.error()));
    Pkey ours(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                           private_key.size()));
    Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public_key.data(),
                                            peer_public_key.size()));
    if (!ours || !theirs) return fail(openssl_failure("key import"));
    PkeyCtx ctx(EVP_PKEY_CTX_new(ours.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1) {
        return fail(openssl_failure("derive setup"));
    }
    SecretKey shared;
    std::size_t len = SecretKey::kSize;
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != SecretKey::kSize) {
        // OpenSSL refuses exactly when the result would be all zeros.
        ERR_clear_error();
        return fail(CoreError::invalid_argument(
            "crypto: the x25519 peer key is of small order and gives no shared secret"));
    }
    return shared;
}

}  // namespace fm::crypto
