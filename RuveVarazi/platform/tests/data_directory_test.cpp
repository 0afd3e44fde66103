#include "platform/DataDirectory.h"

#include <gtest/gtest.h>

#include "support/ui/qt_printers.h"

namespace fm::ui {
namespace {

TEST(DataDirectory, FollowsTheBridgesRule) {
    struct Case {
        std::optional<std::string> home, xdg;
        std::optional<QString> data;
    };
    const Case cases[] = {
        {"/home/ann", std::nullopt, "/home/ann/.local/share/feldmirran"},
        {"/home/ann", "/data", "/data/feldmirran"},
        {"/home/ann", "/data/", "/data/feldmirran"},
        {"/home/ann", "relative/data", "/home/ann/.local/share/feldmirran"},
        {"/home/ann", "", "/home/ann/.local/share/feldmirran"},
        {"/home/ann", std::string("/d\xff"), "/home/ann/.local/share/feldmirran"},
        {std::nullopt, "/data", "/data/feldmirran"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {std::string("/home/\xc3"), std::nullopt, std::nullopt},
        {"/home/j\xc3\xbcrgen", std::nullopt, QString::fromUtf8("/home/j\xc3\xbcrgen/.local/share/feldmirran")},
    };
    for (const auto& c : cases) {
        DirectoryEnvironment env{c.home, c.xdg, std::nullopt};
        EXPECT_EQ(DataDirectory::data(env), c.data) << c.home.value_or("<unset>") << " " << c.xdg.value_or("<unset>");
    }
}

TEST(DataDirectory, ConfigurationUsesXdgConfigHomeOrDotConfig) {
    EXPECT_EQ(DataDirectory::config({"/home/ann", std::nullopt, std::nullopt}), "/home/ann/.config/feldmirran");
    EXPECT_EQ(DataDirectory::config({"/home/ann", "/data", "/cfg"}), "/cfg/feldmirran");
    EXPECT_EQ(DataDirectory::config({"/home/ann", std::nullopt, "cfg"}), "/home/ann/.config/feldmirran");
}

}  // namespace
}  // namespace fm::ui
