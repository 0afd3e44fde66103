#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/digest.h"
#include "store/text_cut.h"

namespace fm::store {
namespace {

// The bytes a digest routine appends, captured by hashing them alone.
crypto::Digest32 hash_of(std::string_view bytes) { return crypto::blake3_hash(bytes); }

template <typename F>
crypto::Digest32 digest_with(F&& f) {
    auto h = crypto::Blake3::hasher();
    f(h);
    return h.finalize();
}

std::string le(std::uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

TEST(Digest, ActionTargets) {
    EXPECT_EQ(digest_with([](auto& h) { digest_action_targets(h, {}); }), hash_of(le(0)));
    const std::vector<ResolvedActionTarget> bare(1);
    EXPECT_EQ(digest_with([&](auto& h) { digest_action_targets(h, bare); }),
              hash_of(le(1) + std::string("\0\0", 2)));

    std::vector<ResolvedActionTarget> server(1), local(1);
    server[0].folder = ResolvedFolder{"Archive", 12, 3, false};
    local[0].folder = ResolvedFolder{"Archive", 12, 3, true};
    local[0].save_folder = ResolvedSaveFolder{4, "Rechnungen"};
    EXPECT_EQ(digest_with([&](auto& h) { digest_action_targets(h, server); }),
              hash_of(le(1) + "\x01" + le(12) + le(3) + std::string(1, '\0') + le(7) + "Archive" +
                      std::string(1, '\0')));
    EXPECT_NE(digest_with([&](auto& h) { digest_action_targets(h, server); }),
              digest_with([&](auto& h) {
                  auto l = server;
                  l[0].folder->on_local_account = true;
                  digest_action_targets(h, l);
              }));
    EXPECT_EQ(digest_with([&](auto& h) { digest_action_targets(h, local); }),
              hash_of(le(1) + "\x01" + le(12) + le(3) + "\x01" + le(7) + "Archive" + "\x01" + le(4) +
                      le(10) + "Rechnungen"));
}

TEST(Digest, FilingsAndRecipients) {
    RoleTargetEntry label{0, RuleActionKind::Archive, 5, std::nullopt, RoleTargetEntry::Hint::LabelModel, ""};
    RoleTargetEntry hint{1, RuleActionKind::Junk, 5, std::nullopt, RoleTargetEntry::Hint::FolderName, "Archive"};
    RoleTargetEntry found{2, RuleActionKind::Archive, 5, RoleTargetEntry::Folder{9, "Trash", true},
                          RoleTargetEntry::Hint::None, ""};
    const std::vector<RoleTargetEntry> roles{label, hint, found};
    const std::vector<TrashBoundEntry> trash{{3, 0, false, 5}, {4, 9, true, 5}};
    const std::string expected =
        le(3) +                                                              //
        le(0) + le(7) + "archive" + le(5) + std::string("\0\x01", 2) +      //
        le(1) + le(4) + "junk" + le(5) + std::string("\0\x02", 2) + le(7) + "Archive" +
        std::string(1, '\0') +                                               //
        le(2) + le(7) + "archive" + le(5) + "\x01" + le(9) + le(5) + "Trash" + "\x01" +  //
        le(2) + le(3) + le(0) + std::string(1, '\0') + le(5) + le(4) + le(9) + "\x01" + le(5);
    EXPECT_EQ(digest_with([&](auto& h) { digest_action_filings(h, roles, trash); }), hash_of(expected));

    const std::vector<WireAddr> a{{"Ana", "x@y"}}, b{{"An", "ax@y"}};
    const auto rec = [](std::uint8_t tag, const std::vector<WireAddr>& l) {
        return digest_with([&](auto& h) { digest_recipients(h, tag, l); });
    };
    EXPECT_EQ(rec(4, a), hash_of("\x04" + le(1) + std::string(1, '\0') + le(3) + "Ana" + "\x01" + le(3) + "x@y"));
    EXPECT_NE(rec(4, a), rec(4, b));
    EXPECT_NE(rec(4, a), rec(5, a));
}

TEST(TextCut, CharactersNotBytes) {
    struct Case {
        std::string_view text;
        std::size_t n;
        std::string_view chars, printable;
    };
    const Case cases[] = {
        {"a\xc3\xa9xyz", 2, "a\xc3\xa9", "a\xc3\xa9"},
        {"abc", 0, "", ""},
        {"abc", 10, "abc", "abc"},
        {"\n\tabc", 2, "\n\t", "ab"},
        {"a\x7f\xc2\x85" "b", 2, "a\x7f", "ab"},
        {"\xf0\x9f\x98\x80z", 1, "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xff\xfe", 1, "\xff", "\xff"},
        {"\xe2\x82", 1, "\xe2", "\xe2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_chars(c.text, c.n), c.chars) << c.text;
        EXPECT_EQ(cut_printable_chars(c.text, c.n), c.printable) << c.text;
    }
    std::string seventy = "\n\t" + std::string(70, 'x');
    EXPECT_EQ(cut_printable_chars(seventy, 60), std::string(60, 'x'));
    std::string spaced;
    for (int i = 0; i < 59; ++i) spaced += i % 10 == 0 ? "\x01y" : "y";
    EXPECT_EQ(cut_printable_chars(spaced, 60), std::string(59, 'y'));
}

}  // namespace
}  // namespace fm::store
