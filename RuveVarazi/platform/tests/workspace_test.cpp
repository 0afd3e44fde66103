#include "platform/Workspace.h"

#include <gtest/gtest.h>

#include "support/ui/qt_printers.h"

#include "support/temp_dir.h"
#include "support/ui/fake_desktop_services.h"
#include "support/ui/session_bus.h"
#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

class WorkspaceTest : public fm::testing::TempDirTest {
  protected:
    void SetUp() override {
        Workspace::setOpener([this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        });
    }
    void TearDown() override { Workspace::setOpener({}); }
    std::vector<QUrl> opened_;
};

TEST_F(WorkspaceTest, OnlyAllowedSchemesOpen) {
    const auto folder = QString::fromStdString(dir_.path().string());
    const auto file = QString::fromStdString(dir_.write("a.sh", "#!/bin/sh\n").string());
    using W = Workspace;
    struct Case {
        QUrl url;
        unsigned allowed;
        W::OpenResult result;
    };
    const Case cases[] = {
        {QUrl("https://example.org/a?b=c"), W::Https, W::OpenResult::Opened},
        {QUrl("HTTPS://example.org"), W::Https, W::OpenResult::Opened},
        {QUrl("https:///nohost"), W::Https, W::OpenResult::Refused},
        {QUrl("http://example.org"), W::Https, W::OpenResult::Refused},
        {QUrl("http://example.org"), W::Https | W::Http, W::OpenResult::Opened},
        {QUrl("javascript:alert(1)"), ~0u, W::OpenResult::Refused},
        {QUrl("mailto:ann@example.org"), W::Https, W::OpenResult::Refused},
        {QUrl("mailto:ann@example.org"), W::Mailto, W::OpenResult::Opened},
        {QUrl::fromLocalFile(folder), W::Https, W::OpenResult::Refused},
        {QUrl::fromLocalFile(folder), W::FileFolder, W::OpenResult::Opened},
        {QUrl::fromLocalFile(file), W::FileFolder, W::OpenResult::Refused},
        {QUrl::fromLocalFile(folder + "/missing"), W::FileFolder, W::OpenResult::Refused},
        {QUrl("file://otherhost/etc"), W::FileFolder, W::OpenResult::Refused},
        {QUrl("ftp://example.org"), ~0u, W::OpenResult::Refused},
        {QUrl("relative/path"), ~0u, W::OpenResult::Refused},
        {QUrl(), ~0u, W::OpenResult::Refused},
        {QUrl("https://example.org/$(touch x);rm -rf ~"), W::Https, W::OpenResult::Opened},
    };
    for (const auto& c : cases) EXPECT_EQ(Workspace::open(c.url, c.allowed), c.result) << c.url.toString().toStdString();
    // Shell characters reach the opener inside the one URL, unchanged.
    ASSERT_FALSE(opened_.empty());
    EXPECT_EQ(opened_.back().path(), "/$(touch x);rm -rf ~");
}

TEST_F(WorkspaceTest, RevealAsksTheFileManagerElseOpensTheFolder) {
    fm::testing::PrivateSessionBus bus;
    ASSERT_EQ(bus.failure(), "");
    fm::testing::FakeDesktopServices fake(bus.address());
    const auto file = QString::fromStdString(dir_.write("report; rm -rf.pdf", "x").string());
    QDBusConnection connection = bus.connect("fm-workspace");
    Workspace::reveal(file, connection);
    ASSERT_TRUE(fm::testing::spin_until([&] { return fake.showItemsCalls().size() == 1; }));
    EXPECT_EQ(fake.showItemsCalls()[0].first, QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(opened_.empty());

    fake.setFileManagerPresent(false);
    Workspace::reveal(file, connection);
    ASSERT_TRUE(fm::testing::spin_until([&] { return opened_.size() == 1; }));
    EXPECT_EQ(opened_[0], QUrl::fromLocalFile(QString::fromStdString(dir_.path().string())));
    QDBusConnection::disconnectFromBus("fm-workspace");
}

}  // namespace
}  // namespace fm::ui
