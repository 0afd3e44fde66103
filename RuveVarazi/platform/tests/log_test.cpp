#include "platform/Log.h"

#include <gtest/gtest.h>

#include "support/ui/qt_printers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "support/temp_dir.h"

namespace fm::ui {
namespace {

TEST(LogFormat, PrivacyAndTypes) {
    struct Case {
        const char* format;
        std::vector<LogArg> args;
        std::string hidden;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {"core start failed: %{public}s %{private}s", {"core.not_found", "no such file"},
         "core start failed: core.not_found <private>", "core start failed: core.not_found no such file"},
        {"%lld messages", {std::int64_t{-42}}, "-42 messages", "-42 messages"},
        {"%{private}lld", {7}, "<private>", "7"},
        {"%s", {"ann@example.org"}, "<private>", "ann@example.org"},
        {"%@", {QString("x")}, "<private>", "x"},
        {"took %{public}.*f ms", {3, 12.34567}, "took 12.346 ms", "took 12.346 ms"},
        {"%{public}.1f%%", {99.95}, "100.0%", "100.0%"},
        {"%{public}s %{public}s", {"only"}, "only <missing>", "only <missing>"},
        {"%u %x", {5u, 255}, "5 ff", "5 ff"},
        {"%{public}d", {"text"}, "text", "text"},
        {"%{public}*d|", {1000000, 5}, std::string(63, ' ') + "5|", std::nullopt},
        {"trailing %", {}, "trailing %", "trailing %"},
        {"%{public", {}, "%{public", "%{public"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Log::format(c.format, c.args, false), c.hidden) << c.format;
        if (c.shown) {
            EXPECT_EQ(Log::format(c.format, c.args, true), *c.shown) << c.format;
        }
    }
}

TEST(Log, CategoryNamesAndSink) {
    std::mutex m;
    std::vector<std::tuple<LogLevel, std::string, std::string>> lines;
    Log::setSink([&](LogLevel level, std::string_view category, std::string_view message) {
        std::lock_guard lock(m);
        lines.emplace_back(level, std::string(category), std::string(message));
    });
    const Log log("startup");
    EXPECT_STREQ(log.category().categoryName(), "de.ambertrellis.feldmirran.startup");
    log.error("core start failed: %{public}s %{private}s", "core.internal", "secret detail");
    log.fault("%{public}lld", 3);
    Log::setSink({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(std::get<0>(lines[0]), LogLevel::Error);
    EXPECT_EQ(std::get<1>(lines[0]), "de.ambertrellis.feldmirran.startup");
    EXPECT_EQ(std::get<2>(lines[0]), "core start failed: core.internal <private>");
    EXPECT_EQ(std::get<0>(lines[1]), LogLevel::Fault);
}

// Standard error as a file: one line per message, control characters
// escaped, and the journal prefix only when $JOURNAL_STREAM is our stderr.
TEST(Log, OneLinePerMessageWithJournalPrefix) {
    fm::testing::TempDir dir;
    const auto path = dir / "stderr";
    const int saved = dup(STDERR_FILENO);
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    dup2(fileno(f), STDERR_FILENO);

    const Log log("core");
    unsetenv("JOURNAL_STREAM");
    log.error("%{public}s", "two\nlines\x01");
    struct stat st{};
    fstat(STDERR_FILENO, &st);
    setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
    log.error("%{public}s", "journal");
    log.notice("%{public}s", "notice");
    setenv("JOURNAL_STREAM", "1:2", 1);
    log.error("%{public}s", "not ours");
    unsetenv("JOURNAL_STREAM");

    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(f);
    EXPECT_EQ(dir.read("stderr"),
              "de.ambertrellis.feldmirran.core: error: two\\nlines\\x01\n"
              "<3>de.ambertrellis.feldmirran.core: error: journal\n"
              "<5>de.ambertrellis.feldmirran.core: default: notice\n"
              "de.ambertrellis.feldmirran.core: error: not ours\n");
}

}  // namespace
}  // namespace fm::ui
