#include "mcp-bridge/bridge_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace fm::bridge {
namespace {

const SocketEnvironment kHome{"/home/u", std::nullopt};

ParsedArgs parse(std::vector<std::string_view> args, const SocketEnvironment& env = kHome) {
    return parse_args(args, env);
}

BridgeOptions options(std::string client, std::string socket) {
    return BridgeOptions{std::move(client), std::move(socket)};
}

TEST(ParseArgs, Table) {
    const std::string home_socket = "/home/u/.local/share/feldmirran/agent.sock";
    struct Case {
        std::vector<std::string_view> args;
        ParsedArgs expected;
    };
    const Case cases[] = {
        {{}, options("unknown", home_socket)},
        {{"--client", "Claude"}, options("Claude", home_socket)},
        {{"--client=a=b"}, options("a=b", home_socket)},
        {{"--client="}, options("", home_socket)},
        {{"--socket="}, options("unknown", "")},
        {{"--client", "--socket"}, options("--socket", home_socket)},
        {{"--client", "-x", "--client", "y"}, options("y", home_socket)},
        {{"--socket", "/s", "--socket=/t"}, options("unknown", "/t")},
        {{"--client"}, ArgsError{"--client needs a value"}},
        {{"--socket"}, ArgsError{"--socket needs a value"}},
        {{"--version", "junk"}, ArgsAction::Version},
        {{"-V"}, ArgsAction::Version},
        {{"--help"}, ArgsAction::Help},
        {{"-h", "--version"}, ArgsAction::Help},
        {{"junk", "--version"}, ArgsError{"unknown argument: junk"}},
        {{"--version=1"}, ArgsError{"unknown argument: --version=1"}},
        {{"--help=x=y"}, ArgsError{"unknown argument: --help=x=y"}},
        {{"-V=1"}, ArgsError{"unknown argument: -V=1"}},
        {{"-client=x"}, ArgsError{"unknown argument: -client=x"}},
        {{"--="}, ArgsError{"unknown argument: --="}},
        {{"--client", "x", "--bogus"}, ArgsError{"unknown argument: --bogus"}},
    };
    for (const auto& c : cases) {
        std::string row;
        for (auto a : c.args) row += std::string(a) + " ";
        EXPECT_EQ(parse(c.args), c.expected) << row;
    }
}

TEST(ParseArgs, HomeIsNeededOnlyWithoutSocket) {
    const SocketEnvironment none{std::nullopt, std::nullopt};
    EXPECT_EQ(parse({}, none), ParsedArgs(ArgsError{"HOME is not set; pass --socket <path>"}));
    EXPECT_EQ(parse({"--socket", "/s"}, none), ParsedArgs(options("unknown", "/s")));
    // An action ends parsing before the default path is looked up.
    EXPECT_EQ(parse({"--version"}, none), ParsedArgs(ArgsAction::Version));
}

TEST(DefaultSocketPath, Table) {
    struct Case {
        std::optional<std::string> home, xdg;
        std::variant<std::string, ArgsError> expected;
    };
    const ArgsError missing{"HOME is not set; pass --socket <path>"};
    const Case cases[] = {
        {"/home/u", std::nullopt, "/home/u/.local/share/feldmirran/agent.sock"},
        {"/home/u/", std::nullopt, "/home/u/.local/share/feldmirran/agent.sock"},
        {"/", std::nullopt, "/.local/share/feldmirran/agent.sock"},
        {"/home/u", "/data", "/data/feldmirran/agent.sock"},
        {"/home/u", "/data/", "/data/feldmirran/agent.sock"},
        {std::nullopt, "/data", "/data/feldmirran/agent.sock"},
        {"/home/u", "relative/dir", "/home/u/.local/share/feldmirran/agent.sock"},
        {"/home/u", "", "/home/u/.local/share/feldmirran/agent.sock"},
        {"/home/u", "/bad\xff", "/home/u/.local/share/feldmirran/agent.sock"},
        {std::nullopt, std::nullopt, missing},
        {"", std::nullopt, missing},
        {"/home/\xc3", std::nullopt, missing},
        {std::nullopt, "relative", missing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(default_socket_path({c.home, c.xdg}), c.expected)
            << c.home.value_or("(unset)") << " " << c.xdg.value_or("(unset)");
    }
}

TEST(Utf8, Validity) {
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    constexpr Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", true},  // ä € 😀
        {"\xf4\x8f\xbf\xbf", true},                      // U+10FFFF
        {"\xff", false},
        {"\xc3", false},              // truncated
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // lone continuation
        {"a\xe2\x82", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace fm::bridge
