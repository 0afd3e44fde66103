#include "support/scripted_imap.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fm::testing {
namespace {

constexpr auto kStartDeadline = std::chrono::seconds(20);
constexpr auto kStopGrace = std::chrono::seconds(3);

// Starts args[0] with stdin from /dev/null and its output appended to `log`.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& log) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("scripted imap: cannot start " + args[0]);
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

ScriptedImap::ScriptedImap(ScriptedImapOptions options) : options_(std::move(options)) {
    const auto& d = dir_.path();
    cert_pem_ = d / "cert.pem";
    const int rc = wait_for(spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                   "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj",
                                   "/CN=localhost", "-addext",
                                   "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                                   (d / "key.pem").string(), "-out", cert_pem_.string()},
                                  d / "openssl.log"));
    if (rc != 0 || !std::filesystem::exists(cert_pem_))
        throw std::runtime_error("scripted imap: openssl req failed");
    write_config();
    pid_ = spawn({"/usr/bin/python3", FM_SCRIPTED_IMAP_SCRIPT, (d / "config.json").string()},
                 d / "server.log");
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("scripted imap: the server exited during start-up: " +
                                     read_file(d / "server.log"));
        }
        const std::string port = read_file(d / "port");
        if (!port.empty()) {
            port_ = static_cast<std::uint16_t>(std::stoi(port));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    throw std::runtime_error("scripted imap: no port within the deadline");
}

ScriptedImap::~ScriptedImap() { stop(); }

void ScriptedImap::set(ScriptedImapOptions options) {
    options_ = std::move(options);
    write_config();
}

void ScriptedImap::write_config() const {
    const auto& d = dir_.path();
    nlohmann::json j;
    j["cert"] = cert_pem_.string();
    j["key"] = (d / "key.pem").string();
    j["tls"] = options_.tls;
    j["port_file"] = (d / "port").string();
    j["log"] = (d / "commands.log").string();
    j["greeting"] = options_.greeting ? "ok" : "never";
    j["capabilities"] = options_.capabilities;
    j["login"] = options_.login_ok ? "ok" : "refuse";
    if (options_.namespace_answer) j["namespace"] = *options_.namespace_answer;
    j["list"] = options_.list;
    j["status"] = options_.status;
    j["select"] = options_.select;
    j["no_on"] = options_.no_on;
    j["drop_on"] = options_.drop_on;
    j["search"] = options_.search;
    // Bytes as code points U+0000..U+00FF, so any byte survives the JSON.
    auto as_latin1 = [](const std::string& bytes) {
        std::string out;
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    };
    for (const auto* table : {&options_.headers, &options_.flag_fetch}) {
        nlohmann::json t = nlohmann::json::object();
        for (const auto& [box, lines] : *table) {
            nlohmann::json l = nlohmann::json::array();
            for (const auto& line : lines) l.push_back(as_latin1(line));
            t[box] = l;
        }
        j[table == &options_.headers ? "headers" : "flag_fetch"] = t;
    }
    const auto tmp = d / "config.json.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << j.dump();
    }
    std::filesystem::rename(tmp, d / "config.json");
}

std::vector<std::string> ScriptedImap::commands() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(dir_.path() / "commands.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::size_t ScriptedImap::count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& c : commands())
        if (std::string_view(c).starts_with(prefix)) ++n;
    return n;
}

void ScriptedImap::clear_log() { std::filesystem::remove(dir_.path() / "commands.log"); }

void ScriptedImap::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            wait_for(pid_);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

std::vector<std::string> gmail_folder_list() {
    return {
        R"((\HasNoChildren) "/" "INBOX")",
        R"((\HasChildren \Noselect) "/" "[Gmail]")",
        R"((\All \HasNoChildren) "/" "[Gmail]/All Mail")",
        R"((\Drafts \HasNoChildren) "/" "[Gmail]/Drafts")",
        R"((\HasNoChildren \Important) "/" "[Gmail]/Important")",
        R"((\HasNoChildren \Sent) "/" "[Gmail]/Sent Mail")",
        R"((\HasNoChildren \Junk) "/" "[Gmail]/Spam")",
        R"((\Flagged \HasNoChildren) "/" "[Gmail]/Starred")",
        R"((\HasNoChildren \Trash) "/" "[Gmail]/Trash")",
        R"((\HasChildren) "/" "Projekte")",
        R"((\HasNoChildren) "/" "Projekte/Entw&APw-rfe")",
        R"((\HasNoChildren) "/" "Receipts")",
    };
}

}  // namespace fm::testing
