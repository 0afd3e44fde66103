#include "crypto/aead.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <string>

#include "crypto/secure.h"

namespace fm::crypto {
namespace {

// EVP counts bytes in int; longer inputs are fed in pieces of this size.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const EVP_CIPHER* cipher_of(AeadAlgorithm algorithm) {
    return algorithm == AeadAlgorithm::Aes256Gcm ? EVP_aes_256_gcm() : EVP_chacha20_poly1305();
}

const char* name_of(AeadAlgorithm algorithm) {
    return algorithm == AeadAlgorithm::Aes256Gcm ? "aes-256-gcm" : "chacha20-poly1305";
}

CoreError openssl_failure(const char* what) {
    ERR_clear_error();
    return CoreError::internal(std::string("crypto: ") + what + " failed");
}

CoreError unreadable(AeadAlgorithm algorithm) {
    ERR_clear_error();
    return CoreError(ErrorCode::DataUnreadable,
                     std::string("crypto: ") + name_of(algorithm) + " authentication failed");
}

// Keys one context for encrypting or decrypting; the nonce is set per call.
Expected<CipherCtx> keyed_context(AeadAlgorithm algorithm, std::span<const std::uint8_t> key,
                                  bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return fail(openssl_failure("cipher context allocation"));
    if (EVP_CipherInit_ex(ctx.get(), cipher_of(algorithm), nullptr, nullptr, nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, kAeadNonceSize, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1) {
        return fail(openssl_failure("cipher key setup"));
    }
    return ctx;
}

bool feed_aad(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad) {
    while (!aad.empty()) {
        std::size_t piece = std::min(aad.size(), kMaxPiece);
        int len = 0;
        if (EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(piece)) != 1)
            return false;
        aad = aad.subspan(piece);
    }
    return true;
}

// Stream ciphers underneath: each update writes exactly as many bytes as it reads.
bool feed_data(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out) {
    while (!in.empty()) {
        std::size_t piece = std::min(in.size(), kMaxPiece);
        int len = 0;
        if (EVP_CipherUpdate(ctx, out, &len, in.data(), static_cast<int>(piece)) != 1 ||
            static_cast<std::size_t>(len) != piece) {
            return false;
        }
        in = in.subspan(piece);
        out += piece;
    }
    return true;
}

Expected<void> check_nonce(std::span<const std::uint8_t> nonce) {
    if (nonce.size() != kAeadNonceSize) {
        return fail(CoreError::invalid_argument("crypto: an aead nonce must be 12 bytes, got " +
                                                std::to_string(nonce.size())));
    }
    return {};
}

}  // namespace

struct Aead::Contexts {
    CipherCtx encrypt;
    CipherCtx decrypt;
};

Aead::Aead(AeadAlgorithm algorithm, std::unique_ptr<Contexts> contexts)
    : algorithm_(algorithm), contexts_(std::move(contexts)) {}
Aead::Aead(Aead&&) noexcept = default;
Aead& Aead::operator=(Aead&&) noexcept = default;
Aead::~Aead() = default;

Expected<Aead> Aead::create(AeadAlgorithm algorithm, std::span<const std::uint8_t> key) {
    if (key.size() != kAeadKeySize) {
        return fail(CoreError::invalid_argument("crypto: an aead key must be 32 bytes, got " +
                                                std::to_string(key.size())));
    }
    auto contexts = std::make_unique<Contexts>();
    auto enc = keyed_context(algorithm, key, true);
    if (!enc) return std::unexpected(std::move(enc.error()));
    auto dec = keyed_context(algorithm, key, false);
    if (!dec) return std::unexpected(std::move(dec.error()));
    contexts->encrypt = std::move(*enc);
    contexts->decrypt = std::move(*dec);
    return Aead(algorithm, std::move(contexts));
}

Expected<std::size_t> Aead::seal_into(std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> plaintext,
                                      std::span<const std::uint8_t> associated_data,
                                      std::span<std::uint8_t> out) {
    if (!contexts_) return fail(CoreError::invalid_argument("crypto: aead used after move"));
    if (auto r = check_nonce(nonce); !r) return std::unexpected(std::move(r.error()));
    const std::size_t sealed_size = plaintext.size() + kAeadTagSize;
    if (out.size() < sealed_size) {
        return fail(CoreError::invalid_argument("crypto: sealed output needs " +
                                                std::to_string(sealed_size) + " bytes"));
    }
    EVP_CIPHER_CTX* ctx = contexts_->encrypt.get();
    // The final call writes nothing for these stream modes; it gets a buffer of its own anyway.
    std::uint8_t final_block[EVP_MAX_BLOCK_LENGTH];
    int len = 0;
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
        !feed_aad(ctx, associated_data) || !feed_data(ctx, plaintext, out.data()) ||
        EVP_EncryptFinal_ex(ctx, final_block, &len) != 1 || len != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kAeadTagSize,
                            out.data() + plaintext.size()) != 1) {
        secure_zero(out.first(sealed_size));
        return fail(openssl_failure("aead seal"));
    }
    return sealed_size;
}

Expected<std::size_t> Aead::open_into(std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> sealed,
                                      std::span<const std::uint8_t> associated_data,
                                      std::span<std::uint8_t> out) {
    if (!contexts_) return fail(CoreError::invalid_argument("crypto: aead used after move"));
    if (auto r = check_nonce(nonce); !r) return std::unexpected(std::move(r.error()));
    if (sealed.size() < kAeadTagSize)
        return fail(unreadable(algorithm_)
                        .with_param("reason", std::string("sealed input shorter than its tag")));
    const std::size_t plain_size = sealed.size() - kAeadTagSize;
    if (out.size() < plain_size) {
        return fail(CoreError::invalid_argument("crypto: opened output needs " +
                                                std::to_string(plain_size) + " bytes"));
    }
    // OpenSSL wants a writable tag buffer.
    std::uint8_t tag[kAeadTagSize];
    std::copy(sealed.end() - kAeadTagSize, sealed.end(), tag);
    EVP_CIPHER_CTX* ctx = contexts_->decrypt.get();
    std::uint8_t final_block[EVP_MAX_BLOCK_LENGTH];
    int len = 0;
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
        !feed_aad(ctx, associated_data) || !feed_data(ctx, sealed.first(plain_size), out.data()) ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kAeadTagSize, tag) != 1) {
        secure_zero(out.first(plain_size));
        return fail(openssl_failure("aead open"));
    }
    if (EVP_DecryptFinal_ex(ctx, final_block, &len) != 1 || len != 0) {
        secure_zero(out.first(plain_size));
        return fail(unreadable(algorithm_));
    }
    return plain_size;
}

Expected<std::vector<std::uint8_t>> Aead::seal(std::span<const std::uint8_t> nonce,
                                               std::span<const std::uint8_t> plaintext,
                                               std::span<const std::uint8_t> associated_data) {
    std::vector<std::uint8_t> out(plaintext.size() + kAeadTagSize);
    auto r = seal_into(nonce, plaintext, associated_data, out);
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

Expected<std::vector<std::uint8_t>> Aead::open(std::span<const std::uint8_t> nonce,
                                               std::span<const std::uint8_t> sealed,
                                               std::span<const std::uint8_t> associated_data) {
    std::vector<std::uint8_t> out(sealed.size() >= kAeadTagSize ? sealed.size() - kAeadTagSize : 0);
    auto r = open_into(nonce, sealed, associated_data, out);
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

namespace {

Expected<std::vector<std::uint8_t>> seal_once(AeadAlgorithm algorithm,
                                              std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> plaintext,
                                              std::span<const std::uint8_t> associated_data) {
    auto aead = Aead::create(algorithm, key);
    if (!aead) return std::unexpected(std::move(aead.error()));
    return aead->seal(nonce, plaintext, associated_data);
}

Expected<std::vector<std::uint8_t>> open_once(AeadAlgorithm algorithm,
                                              std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> sealed,
                                              std::span<const std::uint8_t> associated_data) {
    auto aead = Aead::create(algorithm, key);
    if (!aead) return std::unexpected(std::move(aead.error()));
    return aead->open(nonce, sealed, associated_data);
}

}  // namespace

Expected<std::vector<std::uint8_t>> aes256gcm_seal(std::span<const std::uint8_t> key,
                                                   std::span<const std::uint8_t> nonce,
                                                   std::span<const std::uint8_t> plaintext,
                                                   std::span<const std::uint8_t> associated_data) {
    return seal_once(AeadAlgorithm::Aes256Gcm, key, nonce, plaintext, associated_data);
}

Expected<std::vector<std::uint8_t>> aes256gcm_open(std::span<const std::uint8_t> key,
                                                   std::span<const std::uint8_t> nonce,
                                                   std::span<const std::uint8_t> sealed,
                                                   std::span<const std::uint8_t> associated_data) {
    return open_once(AeadAlgorithm::Aes256Gcm, key, nonce, sealed, associated_data);
}

Expected<std::vector<std::uint8_t>> chacha20poly1305_seal(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> associated_data) {
    return seal_once(AeadAlgorithm::ChaCha20Poly1305, key, nonce, plaintext, associated_data);
}

Expected<std::vector<std::uint8_t>> chacha20poly1305_open(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> associated_data) {
    return open_once(AeadAlgorithm::ChaCha20Poly1305, key, nonce, sealed, associated_data);
}

}  // namespace fm::crypto
