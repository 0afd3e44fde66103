// A process killed with -9 in the middle of writing its defaults leaves the
// old file or the new one, never a damaged one.
#include <gtest/gtest.h>

#include "support/ui/qt_printers.h"

#include <QProcess>
#include <QThread>

#include <signal.h>

#include <filesystem>
#include <random>

#include "platform/UserDefaults.h"
#include "support/temp_dir.h"

namespace fm::ui {
namespace {

TEST(UserDefaultsStorm, KillMinus9MidWriteLeavesAWholeFile) {
    fm::testing::TempDir dir;
    const QString file = QString::fromStdString((dir / "defaults.json").string());
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay(0, 20);
    int sawValues = 0;
    for (int round = 0; round < 100; ++round) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(FM_PLATFORM_HELPER, {"defaults-storm", file});
        ASSERT_TRUE(writer.waitForStarted(5000));
        // Kill at a random moment of the write storm, once it is under way.
        while (!writer.canReadLine() && writer.state() == QProcess::Running) writer.waitForReadyRead(100);
        QThread::msleep(static_cast<unsigned long>(delay(random)));
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        // A process killed inside fsync ends only when the disk answers,
        // which on a machine busy with other writes can take seconds.
        ASSERT_TRUE(writer.waitForFinished(60000));

        UserDefaults d(file);
        ASSERT_TRUE(d.setAsidePath().isEmpty()) << "round " << round << ": the file was damaged";
        ASSERT_TRUE(d.contains("counter")) << "round " << round;
        ++sawValues;
        const auto counter = d.integer("counter");
        ASSERT_TRUE(counter.has_value());
        EXPECT_EQ(d.integer("mirror"), counter) << "round " << round;
        EXPECT_EQ(d.string("blob"), QString::number(*counter).repeated(2000)) << "round " << round;
    }
    EXPECT_EQ(sawValues, 100);
    // Temporary files of killed writers are cleaned up by the next open.
    std::size_t temps = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        temps += e.path().filename().string().starts_with("defaults.json.tmp-");
    }
    EXPECT_EQ(temps, 0u);
}

}  // namespace
}  // namespace fm::ui
