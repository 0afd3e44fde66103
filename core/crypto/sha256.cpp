#include "crypto/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace fm::crypto {

struct Sha256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> md;
    bool failed = false;
};

namespace {

CoreError digest_failure() {
    ERR_clear_error();
    return CoreError::internal("crypto: sha-256 failed");
}

}  // namespace

Sha256::Sha256(std::unique_ptr<Context> ctx) : ctx_(std::move(ctx)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Expected<Sha256> Sha256::create() {
    auto ctx = std::make_unique<Context>();
    ctx->md.reset(EVP_MD_CTX_new());
    if (!ctx->md || EVP_DigestInit_ex(ctx->md.get(), EVP_sha256(), nullptr) != 1)
        return fail(digest_failure());
    return Sha256(std::move(ctx));
}

void Sha256::update(std::span<const std::uint8_t> data) {
    if (!ctx_ || ctx_->failed || data.empty()) return;
    if (EVP_DigestUpdate(ctx_->md.get(), data.data(), data.size()) != 1) ctx_->failed = true;
}

void Sha256::update(std::string_view data) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Expected<Sha256Digest> Sha256::finalize() {
    if (!ctx_) return fail(CoreError::invalid_argument("crypto: sha-256 used after move"));
    Sha256Digest out;
    unsigned len = 0;
    bool ok = !ctx_->failed && EVP_DigestFinal_ex(ctx_->md.get(), out.data(), &len) == 1 &&
              len == out.size();
    ctx_->failed = EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr) != 1;
    if (!ok) return fail(digest_failure());
    return out;
}

Expected<Sha256Digest> sha256(std::span<const std::uint8_t> data) {
    Sha256Digest out;
    unsigned len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 ||
        len != out.size()) {
        return fail(digest_failure());
    }
    return out;
}

Expected<Sha256Digest> sha256(std::string_view data) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace fm::crypto
