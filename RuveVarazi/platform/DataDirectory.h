// Where the app keeps its files. The data directory is the one the agent
// bridge looks in for the agent socket, so both follow the same rule:
// $XDG_DATA_HOME when it is an absolute UTF-8 path, else $HOME/.local/share,
// then "feldmirran". Configuration (the defaults file) goes to
// $XDG_CONFIG_HOME, else $HOME/.config, then "feldmirran".
//
// Pure functions of the environment; any thread.
#pragma once

#include <QString>

#include <optional>
#include <string>

namespace fm::ui {

struct DirectoryEnvironment {
    std::optional<std::string> home;
    std::optional<std::string> xdgDataHome;
    std::optional<std::string> xdgConfigHome;

    static DirectoryEnvironment fromProcess();
};

class DataDirectory {
  public:
    static constexpr const char* kAppFolder = "feldmirran";

    // None when neither the XDG variable nor HOME gives a usable path.
    static std::optional<QString> data(const DirectoryEnvironment& env);
    static std::optional<QString> config(const DirectoryEnvironment& env);

    // The same for this process; falls back to the system temporary folder
    // only when HOME is unusable, so the app still starts.
    static QString data();
    static QString config();

    // Where data() takes its path from: "XDG_DATA_HOME" when that variable is
    // used, else "default".
    static const char* dataSource(const DirectoryEnvironment& env);
    static const char* dataSource();
};

}  // namespace fm::ui
