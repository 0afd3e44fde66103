// What the platform layer adds to a cold start: reading a large defaults
// file, taking the instance lock and serving its socket, and reading the
// desktop's appearance from the portal. Our target is a median under 20 ms
// for the three together.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>

#include <sys/stat.h>

#include <filesystem>

#include <memory>

#include "platform/InstanceLock.h"
#include "platform/SystemAppearance.h"
#include "platform/UserDefaults.h"
#include "support/temp_dir.h"
#include "support/ui/fake_desktop_services.h"
#include "support/ui/session_bus.h"
#include "support/ui/ui_wait.h"

namespace {

using namespace fm::ui;

struct World {
    fm::testing::TempDir dir;
    QString defaultsFile;
    QString smallKeysFile;  // the worst case: 1 MiB of tiny entries
    QString dataDir;
    std::unique_ptr<fm::testing::PrivateSessionBus> bus;
    std::unique_ptr<fm::testing::FakeDesktopServices> portal;

    World() {
        // About 1 MiB in the shape of a real store: a few hundred small
        // preferences, lists of dictionaries (recent searches, saved column
        // states) and some large data and text values.
        defaultsFile = QString::fromStdString((dir / "defaults.json").string());
        {
            UserDefaults d(defaultsFile);
            for (int i = 0; i < 400; ++i) {
                d.set(QString("pref.%1").arg(i), i % 3 == 0 ? QVariant(i % 2 == 0) : i % 3 == 1 ? QVariant(i) : QVariant(QString(24, 'p')));
            }
            for (int list = 0; list < 8; ++list) {
                QVariantList entries;
                for (int e = 0; e < 200; ++e) {
                    entries.push_back(QVariantMap{{"query", QString("from:someone%1@example.org subject:report").arg(e)},
                                                  {"time", 1700000000.0 + e}, {"scope", e}});
                }
                d.set(QString("list.%1").arg(list), entries);
            }
            for (int i = 0; QFileInfo(defaultsFile).size() < 1024 * 1024; ++i) {
                d.set(QString("blob.%1").arg(i), QByteArray(48 * 1024, static_cast<char>(i)));
                d.flush();
            }
        }
        smallKeysFile = QString::fromStdString((dir / "small-keys.json").string());
        {
            UserDefaults d(smallKeysFile);
            for (int i = 0; d.flush(), QFileInfo(smallKeysFile).size() < 1024 * 1024;) {
                for (int j = 0; j < 100; ++j, ++i) d.set(QString("key.%1").arg(i), i);
            }
        }
        dataDir = QString::fromStdString((dir / "data").string());
        setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        std::filesystem::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        InstanceLock::acquire(dataDir);
        bus = std::make_unique<fm::testing::PrivateSessionBus>();
        portal = std::make_unique<fm::testing::FakeDesktopServices>(bus->address());
        portal->setSetting("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint{1}), false);
    }
};

World& world() {
    static World w;
    return w;
}

void readDefaults() {
    UserDefaults d(world().defaultsFile);
    benchmark::DoNotOptimize(d.keys().size());
}

void listen() {
    InstanceLock server;
    if (!server.listen(world().dataDir)) std::abort();
}

void readAppearance() {
    static int n = 0;
    const QString name = QString("bench-%1").arg(n++);
    {
        SystemAppearance a(QDBusConnection::connectToBus(world().bus->address(), name));
        QEventLoop loop;
        QObject::connect(&a, &SystemAppearance::loaded, &loop, &QEventLoop::quit);
        a.start();
        if (!a.isLoaded()) loop.exec();
    }
    QDBusConnection::disconnectFromBus(name);
}

void BM_DefaultsRead1MiB(benchmark::State& state) {
    world();
    for (auto _ : state) readDefaults();
}
BENCHMARK(BM_DefaultsRead1MiB)->Unit(benchmark::kMillisecond);

void BM_DefaultsRead1MiBOfTinyEntries(benchmark::State& state) {
    world();
    for (auto _ : state) {
        UserDefaults d(world().smallKeysFile);
        benchmark::DoNotOptimize(d.keys().size());
    }
}
BENCHMARK(BM_DefaultsRead1MiBOfTinyEntries)->Unit(benchmark::kMillisecond);

void BM_InstanceServerListen(benchmark::State& state) {
    world();
    for (auto _ : state) listen();
}
BENCHMARK(BM_InstanceServerListen)->Unit(benchmark::kMillisecond);

void BM_PortalAppearanceRead(benchmark::State& state) {
    world();
    for (auto _ : state) readAppearance();
}
BENCHMARK(BM_PortalAppearanceRead)->Unit(benchmark::kMillisecond);

void BM_ColdStartTogether(benchmark::State& state) {
    world();
    for (auto _ : state) {
        readDefaults();
        listen();
        readAppearance();
    }
}
BENCHMARK(BM_ColdStartTogether)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
