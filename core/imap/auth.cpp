#include "imap/auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <vector>

#include "imap/text_internal.h"

namespace fm::imap::auth {
namespace {

// OAUTHBEARER's GS2 header escapes "=" first, so the "=" of an inserted "=2C"
// is not escaped again.
std::string escape_gs2_name(std::string_view user) {
    std::string out;
    for (char c : user) {
        if (c == '=')
            out += "=3D";
        else
            out.push_back(c);
    }
    std::string final;
    for (char c : out) {
        if (c == ',')
            final += "=2C";
        else
            final.push_back(c);
    }
    return final;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

void wipe_text(std::string& secret) {
    secret.resize(secret.capacity());
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

void wipe_credential(Credential& credential) {
    if (auto* p = std::get_if<PasswordCredential>(&credential)) wipe_text(p->password);
    if (auto* o = std::get_if<OAuthCredential>(&credential)) wipe_text(o->access_token);
}

std::string encode_parts(std::span<const std::string_view> parts) {
    std::size_t total = 0;
    for (auto p : parts) total += p.size();
    std::vector<unsigned char> joined;
    joined.reserve(total);
    for (auto p : parts) joined.insert(joined.end(), p.begin(), p.end());
    std::string out(4 * ((total + 2) / 3), '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), joined.data(), int(total));
    out.resize(std::size_t(n));
    OPENSSL_cleanse(joined.data(), joined.capacity());
    return out;
}

std::optional<std::string> initial_response(Mechanism mechanism, const Credential& credential) {
    const auto* password = std::get_if<PasswordCredential>(&credential);
    const auto* oauth = std::get_if<OAuthCredential>(&credential);
    using namespace std::string_view_literals;
    switch (mechanism) {
        case Mechanism::Plain: {
            if (!password) return std::nullopt;
            const std::string_view parts[] = {"\0"sv, password->user, "\0"sv, password->password};
            return encode_parts(parts);
        }
        case Mechanism::Login:
            return std::nullopt;
        case Mechanism::XOAuth2: {
            if (!oauth) return std::nullopt;
            const std::string_view parts[] = {"user="sv, oauth->user,
                                              "\x01"
                                              "auth=Bearer "sv,
                                              oauth->access_token, "\x01\x01"sv};
            return encode_parts(parts);
        }
        case Mechanism::OAuthBearer: {
            if (!oauth) return std::nullopt;
            std::string name = escape_gs2_name(oauth->user);
            const std::string_view parts[] = {"n,a="sv, name,
                                              ",\x01"
                                              "auth=Bearer "sv,
                                              oauth->access_token, "\x01\x01"sv};
            return encode_parts(parts);
        }
    }
    return std::nullopt;
}

std::optional<std::string> decode_challenge(std::string_view b64) {
    if (b64.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (!b64.empty() && b64.back() == '=') {
        ++pad;
        if (b64[b64.size() - 2] == '=') ++pad;
    }
    for (std::size_t i = 0; i < b64.size() - pad; ++i)
        if (base64_value(b64[i]) < 0) return std::nullopt;
    // Canonical padding: the unused bits of the last character are zero.
    if (pad == 1 && (base64_value(b64[b64.size() - 2]) & 0x03) != 0) return std::nullopt;
    if (pad == 2 && (base64_value(b64[b64.size() - 3]) & 0x0F) != 0) return std::nullopt;
    std::string out(b64.size() / 4 * 3, '\0');
    if (!b64.empty()) {
        int n =
            EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), int(b64.size()));
        if (n < 0) return std::nullopt;
        out.resize(std::size_t(n) - pad);  // EVP_DecodeBlock counts padding as zero bytes
    }
    return to_text_lossy(out);
}

}  // namespace fm::imap::auth
