#include "mime/threading.h"

#include <gtest/gtest.h>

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
