#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/attachment_kinds.h"
#include "store/pack_inventory.h"
#include "store/store_files.h"
#include "store/tests/blob_fixture.h"
#include "store/tests/store_fixture.h"
#include "store/text_fold.h"
#include "support/temp_dir.h"

namespace fm::store {
namespace {

using namespace std::chrono_literals;

TEST(StoreErrorValues, Table) {
    struct Row {
        const char* name;
        CoreError error;
        ErrorCode code;
        std::string message;
    };
    const Row rows[] = {
        {"empty database text", sqlite_error(""), ErrorCode::Internal, "sqlite: "},
        {"database text", sqlite_error("database is locked"), ErrorCode::Internal,
         "sqlite: database is locked"},
        {"io text kept whole", io_error("No such file or directory (os error 2)"), ErrorCode::Io,
         "io: No such file or directory (os error 2)"},
        {"closed writer", writer_stopped_error(), ErrorCode::Cancelled, "store writer stopped"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.error.code(), r.code);
        EXPECT_EQ(r.error.message(), r.message);
        EXPECT_TRUE(r.error.params().empty());
    }
    EXPECT_EQ(writer_stopped_error().message().size(), 20u);
    EXPECT_EQ(writer_stopped_error().number(), 4u);
}

TEST(FoldForMatch, Table) {
    struct Row {
        std::string text;
        std::string folded;
    };
    const Row rows[] = {
        {"Müller-Lüdenscheidt", "mullerludenscheidt"},
        {"Mueller Luedenscheidt", "mullerludenscheidt"},
        {"Straße", "strasse"},
        {"François Hélène", "francoishelene"},
        {"Bjørn Åse Ōno Ūla Ēma Āra", "bjornaseonoulamaara"},  // "aē" is "ae": the e goes
        {"Æbelø", "æbelo"},
        {"ýÿčł", "ýÿčł"},
        {"ılık", "ılık"},  // dotless i is a letter of its own
        {"ＡＢＣ１", "ａｂｃ１"},
        {"٣٤ ४२", "٣٤४२"},
        {". . .", ""},
        {"a.b@c-d_e!", "abcde"},  // the "e" after "d" stays
        {"aee", "ae"},
        {"Goethe", "gothe"},
        {"Queen", "quen"},
        {"Ⅻ", "ⅻ"},
        {std::string("ok\xff\xfe!"), "ok"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(fold_for_match(r.text), r.folded);
    }
    EXPECT_EQ(fold_for_match("İstanbul"), fold_for_match("istanbul"));
    const std::string megabyte(1 << 20, 'x');
    EXPECT_EQ(fold_for_match(megabyte), megabyte);
    std::string umlauts;
    for (int i = 0; i < 1 << 19; ++i) umlauts += "\xC3\xA4";  // ä, 1 MiB
    EXPECT_EQ(fold_for_match(umlauts), std::string(1 << 19, 'a'));
}

TEST(DomainAndSender, Table) {
    EXPECT_EQ(normalize_domain("  Example.COM.. \t"), "example.com");
    EXPECT_EQ(normalize_domain("\u3000MÜNCHEN.de."), "münchen.de");
    EXPECT_EQ(normalize_domain("..."), "");
    EXPECT_EQ(normalize_domain(""), "");

    struct Row {
        std::string name, address, label;
    };
    const Row rows[] = {
        {"  Anna Berg ", "anna@x.org", "Anna Berg"},
        {"", "nobody", "nobody"},
        {" \u00a0 ", "anna@x.org", "anna"},
        {"", "a@b@c", "a"},
        {"", " spaced@x ", " spaced"},
        {"", "", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(sender_label(r.name, r.address), r.label) << r.address;
}

class MatchAccountsTest : public testing::StoreTest {
  protected:
    void SetUp() override {
        store_ = std::make_unique<Store>(open_store());
        ASSERT_TRUE(testing::exec_job(
            *store_,
            "INSERT INTO account (id, kind, display_name, address, created_at) VALUES "
            "(1, 0, 'Jürgen Müller', 'juergen@example.org', 0),"
            "(2, 0, 'Jürgen Schmidt', 'js@example.org', 0),"
            "(3, 0, '', '', 0),"
            "(4, 0, 'Work', 'work@firma.de', 0),"
            "(5, 0, 'Privat', 'jue@mail.de', 0)"));
    }
    std::vector<std::int64_t> match(std::string_view typed,
                                    std::optional<std::vector<std::int64_t>> allowed = {}) {
        auto reader = read::acquire_reader(*store_);
        EXPECT_TRUE(reader);
        std::optional<std::span<const std::int64_t>> span;
        if (allowed) span = *allowed;
        auto r = match_accounts(reader->conn(), span, typed);
        EXPECT_TRUE(r) << r.error().message();
        return r.value_or(std::vector<std::int64_t>{});
    }
    std::unique_ptr<Store> store_;
};

TEST_F(MatchAccountsTest, ExactBeforePrefixInIdOrder) {
    using Ids = std::vector<std::int64_t>;
    EXPECT_EQ(match("JUERGEN@example.org"), Ids{1});  // the address
    EXPECT_EQ(match("juergen"), Ids{1});              // the local part, exactly
    EXPECT_EQ(match("Jürgen Müller"), Ids{1});        // the display name
    EXPECT_EQ(match("Jür"), (Ids{1, 2}));             // two names by prefix
    // "jue" and "jü" fold to "ju", the local part of 5: exact wins over the
    // names of 1 and 2 that begin with it.
    EXPECT_EQ(match("jue"), Ids{5});
    EXPECT_EQ(match("jü"), Ids{5});
    EXPECT_EQ(match("firma"), Ids{});  // the domain is no key
    EXPECT_EQ(match("work"), Ids{4});
    EXPECT_EQ(match("..."), Ids{});
    EXPECT_EQ(match(""), Ids{});
    EXPECT_EQ(match("nobody"), Ids{});
    EXPECT_EQ(match("Jür", Ids{2, 4}), Ids{2});
    EXPECT_EQ(match("Jür", Ids{}), (Ids{1, 2}));       // an empty list allows all
    EXPECT_EQ(match(std::string("\xff\xfe")), Ids{});  // folds to nothing
}

TEST(AttachmentKinds, NamesAndCanonicalExtensions) {
    struct Row {
        std::string_view name;
        std::uint8_t code;
    };
    const Row rows[] = {{"pdf", 0},
                        {"image", 1},
                        {"document", 2},
                        {"spreadsheet", 3},
                        {"presentation", 4},
                        {"archive", 5},
                        {"calendar", 6},
                        {"audio", 7},
                        {"video", 8},
                        {" presentation", 255},
                        {"Presentation", 255},
                        {"images", 255},
                        {"", 255}};
    for (const Row& r : rows) EXPECT_EQ(attachment_kind_from_name(r.name), r.code) << r.name;
    EXPECT_EQ(canonical_extension(AttachmentKind::Spreadsheet), "xls");
    EXPECT_EQ(canonical_extension(AttachmentKind::None), "");
    EXPECT_EQ(attachment_kind_name(AttachmentKind::Calendar), "calendar");
}

TEST(AttachmentKinds, ExtensionTable) {
    struct Row {
        std::optional<std::string> file_name;
        std::string mime;
        std::optional<std::string> ext;
    };
    const Row rows[] = {
        {"report.PDF", "", "pdf"},
        {"backup.tar.gz", "application/x-gzip", "gz"},
        {"budget.numbers", "", "numbers"},
        {"budget.NUMBERS", "application/pdf", "pdf"},  // seven characters, not as written
        {"scan.pdf ", "", "pdf"},
        {"scan.", "image/jpeg", "jpg"},
        {"scan", "image/jpeg", "jpg"},
        {"a.b c", "text/plain", "txt"},
        {"a.my-ext", "image/png", "png"},
        {"a.abcdef", "application/pdf", "pdf"},  // six characters
        {"...", "application/pdf", "pdf"},
        {"résumé.docx", "", "docx"},
        {"a.pdé", "application/pdf", "pdf"},
        {"a.ñ", "", std::nullopt},
        {std::string("a.\xff\xfe"), "image/png", "png"},
        {std::nullopt, "image/jpeg", "jpg"},
        {std::nullopt, "image/pjpeg", "jpg"},
        {std::nullopt, "audio/mpeg", "mp3"},
        {std::nullopt, "video/mpeg", "mpg"},
        {std::nullopt, "text/plain; charset=utf-8", "txt"},
        {std::nullopt, " Text/Plain ; charset=utf-8", "txt"},
        {std::nullopt, "image/svg+xml", "svg"},
        {std::nullopt, "application/gzip", "gz"},
        {std::nullopt, "imagejpeg", std::nullopt},
        {std::nullopt, "", std::nullopt},
        {std::nullopt, "application/octet-stream", std::nullopt},
        {std::nullopt, "application/x-unknown1", std::nullopt},  // seven characters, no kind
        {std::nullopt, "application/x-abc", std::nullopt},
        {std::nullopt, "application/abc", "abc"},  // no kind: the candidate itself
        {std::nullopt, "audio/mp4", "mp3"},        // audio wins over the video extension
        {std::nullopt, "image/x-icon", "jpg"},     // no candidate: the kind's own
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file_name.value_or("<none>") + " | " + r.mime);
        std::optional<std::string_view> name;
        if (r.file_name) name = *r.file_name;
        EXPECT_EQ(attachment_extension(name, r.mime), r.ext);
    }
}

class StoreFilesTest : public fm::testing::TempDirTest {};

TEST_F(StoreFilesTest, HeaderProbeOfRealDatabases) {
    const auto plain = dir_.path() / "plain.sqlite";
    const auto sealed = dir_.path() / "sealed.sqlite";
    {
        auto c = Connection::open(plain.string(), OpenFlags::kReadWrite | OpenFlags::kCreate);
        ASSERT_TRUE(c && c->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
        auto k = Connection::open(sealed.string(), OpenFlags::kReadWrite | OpenFlags::kCreate);
        ASSERT_TRUE(k &&
                    k->exec("PRAGMA key = 'secret'; CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
    }
    EXPECT_FALSE(*lacks_plain_sqlite_header(plain));
    EXPECT_TRUE(*lacks_plain_sqlite_header(sealed));
    auto directory = lacks_plain_sqlite_header(dir_.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().code(), ErrorCode::Io);
    EXPECT_EQ(directory.error().message().rfind("io: ", 0), 0u);
}

TEST_F(StoreFilesTest, PathsAndLeftovers) {
    EXPECT_EQ(conversion_database_path(dir_.path()), dir_.path() / "sqlite.convert");
    EXPECT_EQ(path_with_suffix(dir_.path() / "mail.sqlite", "-wal"),
              dir_.path() / "mail.sqlite-wal");
    EXPECT_EQ(path_with_suffix("a.b", ""), std::filesystem::path("a.b"));

    EXPECT_TRUE(remove_conversion_leftovers(dir_.path()));  // neither exists
    dir_.write("sqlite.convert-journal", "j");
    EXPECT_TRUE(remove_conversion_leftovers(dir_.path()));  // only the journal
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "sqlite.convert-journal"));

    // A directory where the journal should be: the error, and the database
    // file is left alone.
    std::filesystem::create_directory(dir_.path() / "sqlite.convert-journal");
    dir_.write("sqlite.convert", "d");
    auto blocked = remove_conversion_leftovers(dir_.path());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code(), ErrorCode::Io);
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "sqlite.convert"));

    EXPECT_TRUE(remove_file_if_exists(dir_.path() / "missing"));
}

class CheckpointTest : public fm::testing::TempDirTest {
  protected:
    void SetUp() override {
        path_ = (dir_.path() / "wal.sqlite").string();
        auto w = Connection::open(path_, OpenFlags::kReadWrite | OpenFlags::kCreate);
        ASSERT_TRUE(w);
        writer_ = std::move(*w);
        ASSERT_TRUE(
            writer_.exec("PRAGMA journal_mode = WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
        auto r = Connection::open(path_, OpenFlags::kReadWrite);
        ASSERT_TRUE(r);
        reader_ = std::move(*r);
    }
    // A reader whose snapshot keeps the log from being reset.
    void hold_snapshot() {
        ASSERT_TRUE(reader_.exec("BEGIN; SELECT count(*) FROM t;"));
        ASSERT_TRUE(writer_.exec("INSERT INTO t VALUES (2)"));
    }
    std::int64_t busy_timeout() { return *writer_.query_int("PRAGMA busy_timeout"); }

    std::string path_;
    Connection writer_, reader_;
};

TEST_F(CheckpointTest, EmptiesTheLogWhenNobodyReads) {
    std::atomic<bool> stop{false};
    ASSERT_TRUE(writer_.exec("INSERT INTO t VALUES (3)"));
    EXPECT_TRUE(checkpoint_until_empty(writer_, stop));
    EXPECT_EQ(std::filesystem::file_size(path_ + "-wal"), 0u);
    EXPECT_EQ(busy_timeout(), 5000);
}

TEST_F(CheckpointTest, StopFlagEndsAfterTheFirstBusyAttempt) {
    hold_snapshot();
    std::atomic<bool> stop{true};
    const auto start = std::chrono::steady_clock::now();
    auto r = checkpoint_until_empty(writer_, stop);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
    EXPECT_EQ(r.error().message(), "store writer stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(busy_timeout(), 5000);
}

TEST_F(CheckpointTest, AReaderThatNeverFinishesWinsAfter250Attempts) {
    hold_snapshot();
    std::atomic<bool> stop{false};
    const auto start = std::chrono::steady_clock::now();
    auto r = checkpoint_until_empty(writer_, stop);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Internal);
    EXPECT_EQ(r.error().message(), "a reader kept the WAL from being emptied");
    EXPECT_GE(took, 249 * 20ms);
    EXPECT_EQ(busy_timeout(), 5000);
    ASSERT_TRUE(reader_.exec("COMMIT"));
    EXPECT_TRUE(checkpoint_until_empty(writer_, stop));
}

TEST_F(StoreFilesTest, PackInventoryAndUsage) {
    const auto packs = dir_.path() / "packs";
    std::filesystem::create_directory(packs);
    EXPECT_TRUE(pack_file_sizes(packs)->empty());
    EXPECT_TRUE(pack_usage_list({}, {}).empty());

    dir_.write("packs/10.pack", std::string(100, 'a'));
    dir_.write("packs/2.pack", std::string(20, 'a'));
    dir_.write("packs/1.spack", std::string(7, 'a'));
    // A file removed between listing and reading its size, as a dangling link.
    std::filesystem::create_symlink(packs / "gone", packs / "3.pack");
    auto sizes = pack_file_sizes(packs);
    ASSERT_TRUE(sizes) << sizes.error().message();
    PackLiveBytes live{{{false, 10}, 60}, {{true, 1}, 7}, {{false, 99}, 5}};
    // Given in another order, answered plain 2, plain 10, sealed 1.
    std::vector<PackFileSize> shuffled(sizes->rbegin(), sizes->rend());
    auto usage = pack_usage_list(shuffled, live);
    ASSERT_EQ(usage.size(), 3u);
    EXPECT_EQ(std::tuple(usage[0].sealed, usage[0].pack, usage[0].file_size, usage[0].live_bytes),
              std::tuple(false, 2u, std::uint64_t{20}, std::uint64_t{0}));
    EXPECT_EQ(std::tuple(usage[1].sealed, usage[1].pack, usage[1].file_size, usage[1].live_bytes),
              std::tuple(false, 10u, std::uint64_t{100}, std::uint64_t{60}));
    EXPECT_EQ(std::tuple(usage[2].sealed, usage[2].pack, usage[2].file_size, usage[2].live_bytes),
              std::tuple(true, 1u, std::uint64_t{7}, std::uint64_t{7}));
}

TEST(PayloadBlobs, PreparedInOrder) {
    const std::vector<std::vector<std::uint8_t>> payloads{
        {}, testing::random_bytes(50'000, 1), std::vector<std::uint8_t>(1000, 'x')};
    auto prepared = prepare_payload_blobs(payloads);
    ASSERT_TRUE(prepared) << prepared.error().message();
    ASSERT_EQ(prepared->size(), 3u);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const auto one = hash_and_compress(payloads[i]);
        EXPECT_EQ((*prepared)[i].hash, one->hash) << i;
        EXPECT_EQ((*prepared)[i].compressed, one->compressed) << i;
        EXPECT_EQ((*prepared)[i].raw_len, payloads[i].size()) << i;
    }
    EXPECT_TRUE(prepare_payload_blobs({})->empty());
}

}  // namespace
}  // namespace fm::store
