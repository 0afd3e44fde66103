// feldmirran-mcp: the MCP server an AI client starts. Reads JSON-RPC lines on
// standard input, answers MCP's own requests itself and carries tool calls
// over the app's agent socket (see mcp_handling.h and upstream.h).
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "mcp-bridge/bridge_options.h"
#include "mcp-bridge/line_reader.h"
#include "mcp-bridge/mcp_handling.h"
#include "mcp-bridge/upstream.h"

namespace {

using namespace fm::bridge;

void write_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

int usage_error(std::string_view message) {
    std::string text = "feldmirran-mcp: ";
    text += message;
    text += '\n';
    text += kUsageLine;
    text += '\n';
    write_fd(STDERR_FILENO, text);
    return 2;
}

int run(const BridgeOptions& options) {
    ReplyWriter writer;
    CancelledCalls cancelled;
    CallQueue queue(kCallQueueCapacity);
    Upstream upstream;
    upstream.socket_path = options.socket_path;
    upstream.client = options.client;

    std::thread worker;
    try {
        worker = std::thread([&] { run_upstream_worker(queue, upstream, cancelled, writer); });
    } catch (const std::system_error&) {
        write_diagnostic("failed to spawn thread");
        return 1;
    }

    LineReader reader(STDIN_FILENO);
    std::string line;
    for (;;) {
        std::error_code error;
        const LineStatus status = reader.read_line_limited(line, error);
        if (status == LineStatus::End) break;
        if (status == LineStatus::Failed) {
            queue.close_sending();
            write_diagnostic(error.message());
            // Calls still queued or running may go unanswered.
            std::_Exit(1);
        }
        if (status == LineStatus::TooLong) {
            write_message(writer, error_response(Json(), kInvalidRequest,
                                                 "Invalid Request: line longer than 8 MiB"));
            continue;
        }
        if (!is_valid_utf8(line)) {
            write_message(writer, error_response(readable_request_id(line), kParseError,
                                                 "Parse error: invalid UTF-8"));
            continue;
        }
        const std::string_view text = trim_white_space(line);
        if (text.empty()) continue;
        handle_line(text, writer, queue, cancelled);
    }
    queue.close_sending();
    worker.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A client that closed our standard output (or an app that closed the
    // socket) must not end the bridge; writes then fail with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
        if (!is_valid_utf8(args.back())) return usage_error("argument is not valid UTF-8");
    }
    const ParsedArgs parsed = parse_args(args, SocketEnvironment::from_process());
    if (const auto* action = std::get_if<ArgsAction>(&parsed)) {
        std::string line(*action == ArgsAction::Version ? kVersionLine : kUsageLine);
        line += '\n';
        write_fd(STDOUT_FILENO, line);
        return 0;
    }
    if (const auto* error = std::get_if<ArgsError>(&parsed)) return usage_error(error->message);
    return run(std::get<BridgeOptions>(parsed));
}
