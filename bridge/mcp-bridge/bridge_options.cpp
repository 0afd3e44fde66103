#include "mcp-bridge/bridge_options.h"

#include <cstdlib>

namespace fm::bridge {
namespace {

constexpr std::string_view kHomeMissing = "HOME is not set; pass --socket <path>";
constexpr std::string_view kSocketInDataDir = "feldmirran/agent.sock";
constexpr std::string_view kSocketUnderHome = ".local/share/feldmirran/agent.sock";

std::string join_path(std::string_view dir, std::string_view relative) {
    std::string path(dir);
    if (!path.ends_with('/')) path += '/';
    path += relative;
    return path;
}

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

SocketEnvironment SocketEnvironment::from_process() {
    return {env_value("HOME"), env_value("XDG_DATA_HOME")};
}

std::variant<std::string, ArgsError> default_socket_path(const SocketEnvironment& env) {
    // The XDG rules ignore a relative XDG_DATA_HOME; so do we.
    if (env.xdg_data_home && env.xdg_data_home->starts_with('/') &&
        is_valid_utf8(*env.xdg_data_home)) {
        return join_path(*env.xdg_data_home, kSocketInDataDir);
    }
    if (!env.home || env.home->empty() || !is_valid_utf8(*env.home)) {
        return ArgsError{std::string(kHomeMissing)};
    }
    return join_path(*env.home, kSocketUnderHome);
}

ParsedArgs parse_args(std::span<const std::string_view> args, const SocketEnvironment& env) {
    BridgeOptions options;
    bool socket_set = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::string_view name = arg;
        std::optional<std::string_view> joined;
        // Only a long option is split, and only at an "=" after its dashes.
        if (arg.starts_with("--")) {
            const auto eq = arg.find('=', 2);
            if (eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                joined = arg.substr(eq + 1);
            }
        }
        if (name == "--client" || name == "--socket") {
            std::string_view value;
            if (joined) {
                value = *joined;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return ArgsError{std::string(name) + " needs a value"};
            }
            if (name == "--client") {
                options.client = std::string(value);
            } else {
                options.socket_path = std::string(value);
                socket_set = true;
            }
            continue;
        }
        if (!joined && (name == "--version" || name == "-V")) return ArgsAction::Version;
        if (!joined && (name == "--help" || name == "-h")) return ArgsAction::Help;
        return ArgsError{"unknown argument: " + std::string(arg)};
    }
    if (!socket_set) {
        auto path = default_socket_path(env);
        if (auto* error = std::get_if<ArgsError>(&path)) return std::move(*error);
        options.socket_path = std::move(std::get<std::string>(path));
    }
    return options;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        std::size_t n;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            if (b == 0xE0) lo = 0xA0;  // overlong
            if (b == 0xED) hi = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            if (b == 0xF0) lo = 0x90;  // overlong
            if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < n) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t k = 2; k < n; ++k) {
            if (p[k] < 0x80 || p[k] > 0xBF) return false;
        }
        p += n;
    }
    return true;
}

}  // namespace fm::bridge
