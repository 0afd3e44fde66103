#include "crypto/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <string>

namespace fm::crypto {
namespace {

struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

Expected<void> check_length(std::size_t length) {
    if (length == 0 || length > kHkdfSha256MaxLength) {
        return fail(
            CoreError::invalid_argument("crypto: hkdf-sha256 output must be 1 to 8160 "
                                        "bytes, asked for " +
                                        std::to_string(length)));
    }
    return {};
}

// OpenSSL takes non-const pointers in OSSL_PARAM; it does not write through them.
void* param_bytes(std::span<const std::uint8_t> bytes) {
    static std::uint8_t empty = 0;
    return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

Expected<void> derive(int mode, std::span<const std::uint8_t> key,
                      std::span<const std::uint8_t> salt, std::span<const std::uint8_t> info,
                      std::span<std::uint8_t> out) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf) {
        ERR_clear_error();
        return fail(ErrorCode::Internal, "crypto: hkdf is not available");
    }
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) {
        ERR_clear_error();
        return fail(ErrorCode::Internal, "crypto: hkdf context allocation failed");
    }
    char digest[] = "SHA256";
    OSSL_PARAM params[6];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, param_bytes(key), key.size());
    if (!salt.empty()) {
        params[n++] =
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, param_bytes(salt), salt.size());
    }
    if (!info.empty()) {
        params[n++] =
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, param_bytes(info), info.size());
    }
    params[n] = OSSL_PARAM_construct_end();
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        ERR_clear_error();
        secure_zero(out);
        return fail(ErrorCode::Internal, "crypto: hkdf-sha256 failed");
    }
    return {};
}

}  // namespace

Expected<SecretBytes> hkdf_sha256(std::span<const std::uint8_t> input_key_material,
                                  std::span<const std::uint8_t> salt,
                                  std::span<const std::uint8_t> info, std::size_t length) {
    if (auto r = check_length(length); !r) return std::unexpected(std::move(r.error()));
    SecretBytes out(length);
    auto r =
        derive(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, input_key_material, salt, info, out.span());
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

Expected<SecretKey> hkdf_sha256_extract(std::span<const std::uint8_t> salt,
                                        std::span<const std::uint8_t> input_key_material) {
    SecretKey out;
    auto r = derive(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, input_key_material, salt, {}, out.span());
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

Expected<SecretBytes> hkdf_sha256_expand(std::span<const std::uint8_t> pseudorandom_key,
                                         std::span<const std::uint8_t> info, std::size_t length) {
    if (auto r = check_length(length); !r) return std::unexpected(std::move(r.error()));
    // RFC 5869 asks for a PRK of at least the hash length.
    if (pseudorandom_key.size() < 32) {
        return fail(CoreError::invalid_argument(
            "crypto: an hkdf-sha256 pseudorandom key must be at least 32 bytes"));
    }
    SecretBytes out(length);
    auto r = derive(EVP_KDF_HKDF_MODE_EXPAND_ONLY, pseudorandom_key, {}, info, out.span());
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

}  // namespace fm::crypto
