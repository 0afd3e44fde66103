// Modified UTF-7, IMAP dates, SASL initial responses and error texts.
#include <gtest/gtest.h>

#include <system_error>

#include "imap/auth.h"
#include "imap/date.h"
#include "imap/error.h"
#include "imap/utf7.h"

namespace fm::imap {
namespace {

TEST(Utf7, EncodeAndRoundTrip) {
    struct Case {
        std::string_view name, wire;
    };
    const Case cases[] = {
        {"INBOX", "INBOX"},
        {"Sent Items", "Sent Items"},
        {"&", "&-"},
        {"Entwürfe", "Entw&APw-rfe"},
        {"台北", "&U,BTFw-"},
        {"~peter/台北", "~peter/&U,BTFw-"},
        {"\xF0\x9F\x98\x80", "&2D3eAA-"},
        {"a\tb", "a&AAk-b"},
        {"a\x7f", "a&AH8-"},
        {"Été & Hiver", "&AMk-t&AOk- &- Hiver"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf7::encode(c.name), c.wire) << c.name;
        EXPECT_EQ(utf7::decode(c.wire), std::string(c.name)) << c.wire;
    }
    EXPECT_EQ(utf7::encode("a\xff"
                           "b"),
              "a&,,0-b");  // invalid UTF-8 travels as U+FFFD
}

TEST(Utf7, InvalidInput) {
    const std::string_view invalid[] = {
        "&U,BTFw",  // no closing "-"
        "&Jjo!-",   // outside the alphabet
        "&AGE",     // unterminated
        "&2D0-",    // lone high surrogate
        "&3gA-",    // lone low surrogate
        "&AB-",     // leftover bits not zero
        "&AAAA-",   // more than 5 leftover bits... of value (a NUL unit and 8 bits)
    };
    for (auto s : invalid) {
        EXPECT_EQ(utf7::decode(s), std::nullopt) << s;
        EXPECT_EQ(utf7::decode_or_raw(s), s) << s;
    }
    EXPECT_EQ(utf7::decode("Gelöscht"), "Gelöscht");
    EXPECT_EQ(utf7::decode("&AGE-&AGI-"), "ab");  // forbidden to encoders, accepted by us
}

TEST(Dates, Format) {
    struct Case {
        std::int64_t instant;
        std::string_view date, date_time;
    };
    const Case cases[] = {
        {0, "1-Jan-1970", "01-Jan-1970 00:00:00 +0000"},
        {-1, "31-Dec-1969", "31-Dec-1969 23:59:59 +0000"},
        {1772701623, "5-Mar-2026", "05-Mar-2026 09:07:03 +0000"},
        {1709164800, "29-Feb-2024", "29-Feb-2024 00:00:00 +0000"},
        {1798761599, "31-Dec-2026", "31-Dec-2026 23:59:59 +0000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(date::format_date(c.instant), c.date) << c.instant;
        EXPECT_EQ(date::format_date_time(c.instant), c.date_time) << c.instant;
        EXPECT_EQ(date::parse_date_time(c.date_time), c.instant) << c.date_time;
    }
}

TEST(Dates, Parse) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> instant;
    };
    const Case cases[] = {
        {"17-Jul-1996 02:44:25 -0700", 837596665},  // 09:44:25 UTC
        {" 7-JUL-1996 02:44:25 +0000", 836707465},
        {"7-jul-1996   02:44:25\t+0000 ", 836707465},
        {"31-Feb-2026 00:00:00 +0000", 1772496000},  // counts on into March
        {"30-Jun-2026 23:59:60 +0000", 1782864000},  // leap second
        {"17-Jul-1996 02:44:25 +01", std::nullopt},
        {"17-Jul-1996 02:44:25 0100", std::nullopt},
        {"17-Juli-1996 02:44:25 +0000", std::nullopt},
        {"17-Jul-1996 24:00:00 +0000", std::nullopt},
        {"17-Jul-1996 02:44:61 +0000", std::nullopt},
        {"0-Jul-1996 02:44:25 +0000", std::nullopt},
        {"17-Jul-1996", std::nullopt},
        {"17-Jul-1996 02:44 +0000", std::nullopt},
        {"17-Jul-1996 02:44:25", std::nullopt},
        {"17-Jul-99999999999999999999 02:44:25 +0000", std::nullopt},
        {"17-Jul-999999999999 02:44:25 +0000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(date::parse_date_time(c.text), c.instant) << c.text;
    EXPECT_EQ(date::days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(date::days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(date::days_from_civil(1969, 12, 31), -1);
}

TEST(Sasl, InitialResponses) {
    using namespace auth;
    auto plain = initial_response(Mechanism::Plain, PasswordCredential{"a", "b"});
    EXPECT_EQ(plain, "AGEAYg==");  // NUL a NUL b
    EXPECT_EQ(initial_response(Mechanism::XOAuth2, OAuthCredential{"u@x", "tok"}),
              encode_parts(std::vector<std::string_view>{"user=u@x\x01"
                                                         "auth=Bearer tok\x01\x01"}));
    EXPECT_EQ(
        decode_challenge(*initial_response(Mechanism::OAuthBearer, OAuthCredential{"a,b=c", "t"})),
        "n,a=a=2Cb=3Dc,\x01"
        "auth=Bearer t\x01\x01");
    EXPECT_EQ(
        decode_challenge(*initial_response(Mechanism::OAuthBearer, OAuthCredential{"=2C", "t"})),
        "n,a==3D2C,\x01"
        "auth=Bearer t\x01\x01");
    EXPECT_EQ(initial_response(Mechanism::Login, PasswordCredential{"a", "b"}), std::nullopt);
    EXPECT_EQ(initial_response(Mechanism::Plain, OAuthCredential{"a", "b"}), std::nullopt);
    EXPECT_EQ(initial_response(Mechanism::XOAuth2, PasswordCredential{"a", "b"}), std::nullopt);
}

TEST(Sasl, DecodeChallenge) {
    struct Case {
        std::string_view b64;
        std::optional<std::string_view> text;
    };
    const Case cases[] = {
        {"", ""},
        {"eyJzdGF0dXMiOiI0MDEifQ==", "{\"status\":\"401\"}"},
        {"YWJj", "abc"},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YQ", std::nullopt},    // missing padding
        {"YR==", std::nullopt},  // unused bits set
        {"YWJ=", std::nullopt},  // unused bits set
        {"Y!==", std::nullopt},  // outside the alphabet
        {"YQ==YQ==", std::nullopt},
        {"=YWJ", std::nullopt},
        {"/w==", "\xEF\xBF\xBD"},  // invalid UTF-8 replaced
    };
    for (const auto& c : cases) EXPECT_EQ(auth::decode_challenge(c.b64), c.text) << c.b64;
}

TEST(Errors, DisplayAndCoreCodes) {
    using wire::ResponseCode;
    struct Case {
        Error error;
        std::string_view display;
        std::uint32_t code;
    };
    const Case cases[] = {
        {Error::network("x"), "network error: x", 200},
        {Error::timeout("read"), "timeout during read", 200},
        {Error::certificate("expired"), "certificate invalid: expired", 201},
        {Error::tls("handshake"), "TLS error: handshake", 202},
        {Error::closed(), "connection closed", 200},
        {Error::closed("Idle timeout"), "connection closed: BYE Idle timeout", 200},
        {Error::auth(std::nullopt, "bad"), "authentication failed: bad", 101},
        {Error::auth(ResponseCode::other("UNAVAILABLE"), "later"), "authentication failed: later",
         200},
        {Error::auth(ResponseCode::other("AUTHENTICATIONFAILED"), "no"),
         "authentication failed: no", 101},
        {Error::no("SELECT", std::nullopt, "gone"), "SELECT failed: NO gone", 1},
        {Error::no("SELECT", ResponseCode::other("NONEXISTENT"), "x"), "SELECT failed: NO x", 3},
        {Error::no("SELECT", ResponseCode::simple(ResponseCode::Kind::TryCreate), "x"),
         "SELECT failed: NO x", 3},
        {Error::no("SELECT", ResponseCode::other("UNAVAILABLE"), "x"), "SELECT failed: NO x", 200},
        {Error::no("SELECT", ResponseCode::other("AUTHORIZATIONFAILED"), "x"),
         "SELECT failed: NO x", 101},
        {Error::no("SELECT", ResponseCode::other("unavailable"), "x"), "SELECT failed: NO x", 1},
        {Error::no("SELECT", ResponseCode::simple(ResponseCode::Kind::Alert), "x"),
         "SELECT failed: NO x", 1},
        {Error::bad("UID FETCH", std::nullopt, "syntax"), "UID FETCH rejected: BAD syntax", 1},
        {Error::unsupported("QRESYNC"), "server lacks QRESYNC", 202},
        {Error::protocol("inflate: x"), "protocol error: inflate: x", 1},
        {Error::invalid_argument("no mailbox selected"), "invalid argument: no mailbox selected",
         2},
        {Error::nul("LOGIN"), "LOGIN: argument holds NUL", 2},
        {Error::response_too_large(5000, "UID FETCH"),
         "UID FETCH: untagged responses exceed 5000 bytes", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(session::error_code(c.error), c.code) << c.display;
        CoreError core = session::to_core_error(c.error);
        EXPECT_EQ(core.number(), c.code) << c.display;
        EXPECT_EQ(core.message(), c.display);
    }
}

TEST(Errors, CoreErrorParameters) {
    using P = std::vector<ErrorParam>;
    EXPECT_EQ(session::to_core_error(Error::response_too_large(1000, "UID FETCH")).params(),
              (P{{"reason", std::string("response_too_large")},
                 {"command", std::string("UID FETCH")},
                 {"limit", std::uint64_t(1000)}}));
    EXPECT_EQ(session::to_core_error(Error::nul("LOGIN")).params(),
              (P{{"reason", std::string("nul")}, {"command", std::string("LOGIN")}}));
    EXPECT_EQ(session::to_core_error(Error::unsupported("QRESYNC")).params(),
              (P{{"capability", std::string("QRESYNC")}}));
    EXPECT_EQ(session::to_core_error(
                  Error::no("APPEND", wire::ResponseCode::simple(wire::ResponseCode::Kind::Alert),
                            "Quota exceeded"))
                  .params(),
              (P{{"alert", std::string("Quota exceeded")}}));
    EXPECT_TRUE(session::to_core_error(Error::no("APPEND", std::nullopt, "x")).params().empty());
    Error original = Error::no("SELECT", wire::ResponseCode::other("X", "y"), "t");
    Error copy = original;
    EXPECT_EQ(copy, original);
}

TEST(Errors, IoErrorText) {
    EXPECT_TRUE(transport::io_error_text(std::make_error_code(std::errc::connection_reset))
                    .starts_with("ConnectionReset: "));
    EXPECT_EQ(
        transport::io_error_text(std::error_code(ECONNREFUSED, std::system_category())),
        "ConnectionRefused: Connection refused (os error " + std::to_string(ECONNREFUSED) + ")");
    EXPECT_TRUE(transport::io_error_text(std::error_code(EOWNERDEAD, std::system_category()))
                    .starts_with("Uncategorized: "));
}

}  // namespace
}  // namespace fm::imap
