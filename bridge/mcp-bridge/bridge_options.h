// The bridge's command line and the default agent socket path.
//
// Pure functions of their inputs (the environment is passed in), so tests
// need neither a process nor a changed environment. Any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace fm::bridge {

// One value for the version line, the initialize result and the hello.
inline constexpr std::string_view kBridgeVersion = "0.1.0";
inline constexpr std::string_view kVersionLine = "feldmirran-mcp 0.1.0";
inline constexpr std::string_view kUsageLine =
    "usage: feldmirran-mcp [--client <name>] [--socket <path>] [--version]";

struct BridgeOptions {
    std::string client = "unknown";
    std::string socket_path;

    friend bool operator==(const BridgeOptions&, const BridgeOptions&) = default;
};

enum class ArgsAction { Version, Help };

// The error text, without the "feldmirran-mcp: " prefix.
struct ArgsError {
    std::string message;

    friend bool operator==(const ArgsError&, const ArgsError&) = default;
};

using ParsedArgs = std::variant<BridgeOptions, ArgsAction, ArgsError>;

// The environment values the default socket path depends on; nullopt when a
// variable is unset.
struct SocketEnvironment {
    std::optional<std::string> home;
    std::optional<std::string> xdg_data_home;

    static SocketEnvironment from_process();
};

// The app's agent socket in its data directory: $XDG_DATA_HOME/feldmirran
// when that is an absolute UTF-8 path, else ~/.local/share/feldmirran.
// Error: "HOME is not set; pass --socket <path>".
std::variant<std::string, ArgsError> default_socket_path(const SocketEnvironment& env);

// `args` are the arguments after the program name, in order. The default
// socket path is looked up only when no --socket is given and no action or
// error ended parsing.
ParsedArgs parse_args(std::span<const std::string_view> args, const SocketEnvironment& env);

bool is_valid_utf8(std::string_view bytes);

}  // namespace fm::bridge
