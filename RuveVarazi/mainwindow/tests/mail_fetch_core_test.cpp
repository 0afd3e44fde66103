// Fetch control over a real core opened by the core host in a temporary
// data directory.
#include "ffi/core.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "corehost/CoreHost.h"
#include "mainwindow/MailFetch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/temp_dir.h"
#include "support/ui/qt_printers.h"
#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

TEST(MailFetchCore, FetchAllAndTheIntervalReachARealCore) {
    fm::testing::TempDir temp;
    CoreHost host(std::make_shared<EmptyDataKeyStore>(), QString::fromStdString(temp.path().string()),
                  std::make_shared<UnavailableCredentials>());
    std::shared_ptr<ffi::Core> core;
    host.onReady = [&](std::shared_ptr<ffi::Core> c) { core = std::move(c); };
    host.start();
    ASSERT_TRUE(fm::testing::spin_until([&] { return core != nullptr; }, 20000));

    auto defaults = UserDefaults::memoryOnly();
    NotificationCenter center;
    MailFetch fetch(*defaults, center);
    QObject context;
    std::vector<bool> changes;
    center.addObserver(MailFetchSource::kStateChanged, &context, [&](const Notification&) {
        changes.push_back(fetch.isFetching());
    });
    std::vector<std::string> lines;
    Log::setSink([&](LogLevel, std::string_view, std::string_view message) { lines.emplace_back(message); });

    fetch.start(FetchCore::forCore(core));
    EXPECT_EQ(fetch.applied(), FetchInterval::automatic);
    defaults->set(MailFetch::kPreferenceKey, "manual");
    center.post(MailFetch::kPreferencesDidChange);
    EXPECT_EQ(fetch.applied(), FetchInterval::manual);

    // Two triggers in quick succession: one fetch, ended on the main thread.
    fetch.fetchAll();
    fetch.fetchAll();
    EXPECT_TRUE(fetch.isFetching());
    ASSERT_TRUE(fm::testing::spin_until([&] { return !fetch.isFetching(); }, 20000));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    Log::setSink({});
    for (const auto& l : lines) EXPECT_EQ(l.find("setting the fetch interval failed"), std::string::npos) << l;
    EXPECT_TRUE(host.shutdown(false));
}

}  // namespace
}  // namespace fm::ui
