#include "base/text.h"

#include <gtest/gtest.h>

#include "base/core_errors.h"

namespace fm {
namespace {

TEST(Text, NormalizeCapabilitiesUpperCasesSortsAndDeduplicates) {
    EXPECT_EQ(text::normalize_capabilities({"idle", "IDLE", "Condstore"}),
              (std::vector<std::string>{"CONDSTORE", "IDLE"}));
    EXPECT_EQ(text::normalize_capabilities({"auth=plain", "AUTH=PLAIN", "imap4rev1", "x-ä"}),
              (std::vector<std::string>{"AUTH=PLAIN", "IMAP4REV1", "X-ä"}));
    EXPECT_TRUE(text::normalize_capabilities({}).empty());
}

TEST(Text, UpperAllKeepsOrderAndNonAscii) {
    const std::vector<std::string> in{"b", "a", "Straße", "b"};
    EXPECT_EQ(text::upper_all(in), (std::vector<std::string>{"B", "A", "STRAßE", "B"}));
}

TEST(Text, TrimAngleBrackets) {
    struct Row {
        std::string_view in, out;
    };
    const Row rows[] = {
        {"<<id@host>>", "id@host"}, {"<id@host>", "id@host"}, {"id@host", "id@host"},
        {"<a<b>c>", "a<b>c"},       {"<<>><>", ""},           {"", ""},
        {" <id> ", " <id> "},       {"><id><", "id"},
    };
    for (const auto& r : rows) EXPECT_EQ(text::trim_angle_brackets(r.in), r.out) << r.in;
}

TEST(Text, TrimPunctuation) {
    struct Row {
        std::string_view in, out;
    };
    const Row rows[] = {
        {"\xC2\xABRechnung\xC2\xBB!", "Rechnung"},      // «Rechnung»!
        {" word ", " word "},                           // white space stops the trimming
        {"\xE2\x80\x9Cquoted\xE2\x80\x9D.", "quoted"},  // “quoted”.
        {"\xE2\x80\x98it's\xE2\x80\x99", "it's"},       // ‘it's’
        {"([x]);:?*,'\"", "x"},
        {"!?.", ""},
        {"-dash-", "-dash-"},
        {"\xC3\xA9t\xC3\xA9.", "\xC3\xA9t\xC3\xA9"},  // été.
        {"\xFF.", "\xFF"},                            // broken UTF-8 stays
    };
    for (const auto& r : rows) EXPECT_EQ(text::trim_punctuation(r.in), r.out) << r.in;
}

TEST(Text, TrimUnicodeWhiteSpace) {
    EXPECT_EQ(text::trim("\xE2\x80\x83 Bilder\t\n\xC2\xA0"), "Bilder");  // em space, NBSP
    EXPECT_EQ(text::trim(" \t "), "");
    EXPECT_EQ(text::trim("a b"), "a b");
}

TEST(CoreErrors, SharedValues) {
    EXPECT_EQ(errors::no_recovery_key(),
              CoreError(ErrorCode::RecoveryKeyMissing, "no recovery key stored"));
    EXPECT_EQ(errors::data_key_unconfirmed(),
              CoreError(ErrorCode::DataKeyNotSaved, "data key not confirmed in the Keychain"));
    EXPECT_EQ(errors::rule_trash_target(std::nullopt, true), "stored rule trash target");
    EXPECT_EQ(errors::rule_trash_target(std::nullopt, false), std::nullopt);
    EXPECT_EQ(errors::rule_trash_target("Papierkorb", true), "Papierkorb");
}

}  // namespace
}  // namespace fm
