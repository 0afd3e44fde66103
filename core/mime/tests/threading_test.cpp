#include "mime/threading.h"

#include <gtest/gtest.h>

#include <chrono>

#include "mime/tests/hash_flood.h"

namespace fm::mime::threading {
namespace {

TEST(MessageId, Keys) {
    struct Case {
        std::string_view text;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"  <abc@example.com>  ", "abc@example.com"},
        {"abc@example.com", "abc@example.com"},
        {"<abc@exa\r\n mple.com>", "abc@example.com"},
        {"<>", std::nullopt},
        {"<", std::nullopt},
        {"", std::nullopt},
        {"<a<b@c>", std::nullopt},
        {"<CaSe@Host>", "CaSe@Host"},
        // Obsolete form: comments and folding white space dropped.
        {"<1234 @ local(blah) .machine .example>", "1234@local.machine.example"},
        {"<a@b(c(d)e)>(trailing)", "a@b"},
        {"<a(@b>", "a(@b"},
        {"<\"x(y)\"@b>", "\"x(y)\"@b"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_id(c.text), c.key) << c.text;
}

TEST(MessageId, Lists) {
    struct Case {
        std::string_view text;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"<a@x> <b@x>\r\n <a@x>", {"a@x", "b@x"}},
        {"<a@x <b@x> <c@x>", {"c@x"}},
        {"<a@x> <b@x> <unterminated", {"a@x", "b@x"}},
        {"a@x, b@x", {"a@x", "b@x"}},
        {"a@x nothing-here", {"a@x"}},
        {"<1234 @ local(blah) .machine .example> (see <c@x>) <d@x>",
         {"1234@local.machine.example", "d@x"}},
        {"a@x (b@x)", {"a@x"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(message_id_list(c.text), c.keys) << c.text;
}

// A References field is outside input, and its identifiers key the set that
// drops repeats: identifiers chosen to collide under an unkeyed hash must not
// make reading the list quadratic. Compared with as many identifiers that do
// not collide (the chosen bytes reversed).
TEST(MessageId, CollidingIdentifiersStayLinear) {
    constexpr std::size_t kCount = 15000;
    const auto ids = testing::strings_colliding_under_std_hash("", "@example", kCount, [](char c) {
        return c > ' ' && c <= '~' && std::string_view("<>()\"\\").find(c) == std::string_view::npos;
    });
    if (!testing::all_hash_alike(ids))
        GTEST_SKIP() << "this standard library hashes strings differently";
    std::string colliding, plain;
    for (const auto& id : ids) {
        colliding += " <" + id + ">";
        plain += " <" + std::string(id.rbegin() + 8, id.rend()) + "@example>";
    }
    const auto time = [&](const std::string& field) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(message_id_list(field).size(), kCount);
        return std::chrono::steady_clock::now() - start;
    };
    const auto plain_time = time(plain);
    const auto colliding_time = time(colliding);
    EXPECT_LT(colliding_time, 10 * plain_time + std::chrono::milliseconds(500));
}

TEST(ReplyPrefix, Strip) {
    EXPECT_EQ(strip_reply_prefix("Re: x", "re", false), " x");
    EXPECT_EQ(strip_reply_prefix("AW[2]: x", "aw", false), " x");
    EXPECT_EQ(strip_reply_prefix("Re(3]:x", "re", false), "x");
    EXPECT_EQ(strip_reply_prefix("Re :x", "re", false), std::nullopt);
    EXPECT_EQ(strip_reply_prefix("Re :x", "re", true), "x");
    EXPECT_EQ(strip_reply_prefix("Re[]: x", "re", false), std::nullopt);
    EXPECT_EQ(strip_reply_prefix("Re[2a]: x", "re", false), std::nullopt);
    EXPECT_EQ(strip_reply_prefix("Re[2]", "re", false), std::nullopt);
    EXPECT_EQ(strip_reply_prefix("Re", "re", false), std::nullopt);
    EXPECT_EQ(strip_reply_prefix("Re\xEF\xBC\x9Ax", "re", false), "x");
}

TEST(SubjectKey, Normalises) {
    struct Case {
        std::string_view subject;
        std::string key;
    };
    const Case cases[] = {
        {"Meeting Notes", "meeting notes"},
        {"RE: aw[2]: Fwd:  Meeting\tNotes ", "meeting notes"},
        {"re: Re: SV:Meeting\xC2\xA0Notes", "meeting notes"},
        {"Re : Meeting", "re : meeting"},
        {"Re:", ""},
        {"Re", "re"},
        {"WG\xEF\xBC\x9A Termin", "termin"},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(subject_key(c.subject), c.key) << c.subject;
}

}  // namespace
}  // namespace fm::mime::threading
