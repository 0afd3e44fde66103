#include "support/dovecot.h"

#include "support/imap_line_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fm::testing {
namespace {

// Dovecot is ready in about 0.1 s; a machine loaded by parallel builds and
// sanitised tests has been seen to take over 10 s.
constexpr auto kStartDeadline = std::chrono::seconds(30);
// A normal stop takes about 1 s (the log process lingers); a login process
// caught mid-start can hold the master up, and SIGKILL frees it.
constexpr auto kStopGrace = std::chrono::seconds(3);
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// Another process may take a port between our probe and Dovecot's bind.
constexpr int kStartAttempts = 5;
// Dovecot's mail processes run as nobody/nogroup for every user.
constexpr uid_t kMailUid = 65534;
constexpr gid_t kMailGid = 65534;

std::atomic<unsigned> instance_counter{0};

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("dovecot: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("dovecot: cannot find a free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Starts argv[0] as a child with stdin from /dev/null and stdout/stderr
// appended to `log`. With `tie_to_parent` the child gets SIGTERM when we die.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& log,
            bool tie_to_parent) {
    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed in a threaded process.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string log_path = log.string();
    pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        if (tie_to_parent) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int run(const std::vector<std::string>& args, const std::filesystem::path& log) {
    pid_t pid = spawn(args, log, true);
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

void write_file(const std::filesystem::path& p, std::string_view bytes, mode_t mode = 0644) {
    std::filesystem::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("dovecot: cannot write " + p.string());
    }
    ::chmod(p.c_str(), mode);
}

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string base64url(std::string_view bytes) {
    std::string s = base64(bytes);
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& c : s) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return s;
}

// passwd-file fields are separated by ':' and records by newlines.
void check_passwd_field(std::string_view what, std::string_view value) {
    if (value.empty() || value.find_first_of(":\r\n") != std::string_view::npos)
        throw std::invalid_argument("dovecot: " + std::string(what) +
                                    " must be non-empty without ':' or line breaks");
}

}  // namespace

Dovecot::Dovecot(DovecotOptions options) : options_(std::move(options)) {
    // Both end up verbatim in dovecot.conf.
    if (options_.separator == '\0' || std::strchr(" \t\r\n{}#\"", options_.separator) != nullptr ||
        options_.namespace_prefix.find_first_of(" \t\r\n{}#\"") != std::string::npos)
        throw std::invalid_argument("dovecot: unusable namespace prefix or separator");
    if (::geteuid() != 0)
        throw std::runtime_error("dovecot: the test server needs root (mail runs as nobody)");
    for (const auto& u : options_.users) {
        check_passwd_field("user name", u.name);
        check_passwd_field("password", u.password);
    }
    const auto& d = dir_.path();
    // Dovecot's auth and mail processes run as other users and must reach
    // the configuration and the homes below our private directory.
    ::chmod(d.c_str(), 0755);
    std::filesystem::create_directories(d / "home");
    if (::chown((d / "home").c_str(), kMailUid, kMailGid) != 0)
        throw std::runtime_error("dovecot: cannot chown home");

    cert_pem_ = d / "cert.pem";
    int rc = run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                  "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                  "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                  (d / "key.pem").string(), "-out", cert_pem_.string()},
                 d / "openssl.log");
    if (rc != 0)
        throw std::runtime_error("dovecot: openssl req failed: " + read_file(d / "openssl.log"));

    write_file(d / "keys" / "default" / "HS256" / "default", base64(options_.oauth2_secret));
    write_file(d / "oauth2.conf.ext",
               "introspection_mode = local\n"
               "local_validation_key_dict = fs:posix:prefix=" +
                   (d / "keys").string() +
                   "/\n"
                   "username_attribute = sub\n");
    write_passwd();

    std::string why;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        imap_port_ = free_port();
        do {
            imaps_port_ = free_port();
        } while (imaps_port_ == imap_port_);
        instance_name_ = "fmtest-" + std::to_string(::getpid()) + "-" +
                         std::to_string(instance_counter++) + "-" + std::to_string(imap_port_);
        write_config();
        if (try_start(why)) return;
    }
    throw std::runtime_error("dovecot did not start: " + why + "\n--- dovecot.log ---\n" +
                             log_tail());
}

Dovecot::~Dovecot() {
    stop();
}

void Dovecot::write_passwd() {
    std::string passwd;
    for (const auto& u : options_.users) passwd += u.name + ":{PLAIN}" + u.password + "::::::\n";
    // Written beside and renamed, so the auth process never reads half a file.
    write_file(dir_ / "passwd.new", passwd);
    std::filesystem::rename(dir_ / "passwd.new", dir_ / "passwd");
}

void Dovecot::add_user(const DovecotUser& user) {
    check_passwd_field("user name", user.name);
    check_passwd_field("password", user.password);
    bool replaced = false;
    for (auto& u : options_.users) {
        if (u.name == user.name) {
            u.password = user.password;
            replaced = true;
        }
    }
    if (!replaced) options_.users.push_back(user);
    write_passwd();
}

void Dovecot::write_config() {
    const std::string d = dir_.path().string();
    std::string c;
    auto line = [&c](std::string_view s) {
        c += s;
        c += '\n';
    };
    line("protocols = imap");
    line("listen = 127.0.0.1");
    line("base_dir = " + d + "/run");
    // As root Dovecot records every instance in state_dir; a private one
    // keeps parallel tests from sharing (and racing on) /var/lib/dovecot.
    // Each attempt gets its own: an attempt stopped during start-up can leave
    // the instance list's dot-lock behind, and the next would wait on it.
    const std::string state = d + "/state-" + instance_name_;
    std::filesystem::create_directories(state);
    line("state_dir = " + state);
    line("instance_name = " + instance_name_);
    // Lets the start-up probe tell our server from whatever else may have
    // grabbed the port.
    line("login_greeting = Dovecot ready " + instance_name_);
    line("log_path = " + d + "/dovecot.log");
    line("ssl = yes");
    line("ssl_cert = <" + d + "/cert.pem");
    line("ssl_key = <" + d + "/key.pem");
    line("ssl_min_protocol = TLSv1.2");
    line("disable_plaintext_auth = yes");
    line("auth_mechanisms = plain login xoauth2 oauthbearer");
    line("auth_failure_delay = 0");
    line("passdb {");
    line("  driver = oauth2");
    line("  mechanisms = xoauth2 oauthbearer");
    line("  args = " + d + "/oauth2.conf.ext");
    line("}");
    line("passdb {");
    line("  driver = passwd-file");
    line("  mechanisms = plain login");
    line("  args = scheme=PLAIN username_format=%u " + d + "/passwd");
    line("}");
    line("userdb {");
    line("  driver = static");
    line("  args = uid=65534 gid=65534 home=" + d + "/home/%u");
    line("}");
    line("mail_location = maildir:~/Maildir");
    line("mail_plugins = $mail_plugins zlib");
    line("protocol imap {");
    line("  mail_plugins = $mail_plugins imap_zlib");
    line("  mail_max_userip_connections = 50");
    if (!options_.imap_capability.empty()) line("  imap_capability = " + options_.imap_capability);
    line("}");
    line("namespace inbox {");
    line("  inbox = yes");
    line("  separator = " + std::string(1, options_.separator));
    if (!options_.namespace_prefix.empty()) line("  prefix = " + options_.namespace_prefix);
    for (std::string_view box : {"Drafts", "Sent", "Trash", "Junk", "Archive"}) {
        line("  mailbox " + std::string(box) + " {");
        line("    special_use = \\" + std::string(box));
        line("    auto = subscribe");
        line("  }");
    }
    line("}");
    line("service imap-login {");
    line("  chroot =");
    line("  inet_listener imap {");
    line("    address = 127.0.0.1");
    line("    port = " + std::to_string(imap_port_));
    line("  }");
    line("  inet_listener imaps {");
    line("    address = 127.0.0.1");
    line("    port = " + std::to_string(imaps_port_));
    line("    ssl = yes");
    line("  }");
    line("}");
    line("service anvil {");
    line("  chroot =");
    line("}");
    for (const auto& extra : options_.extra_config) line(extra);
    write_file(dir_ / "dovecot.conf", c);
}

bool Dovecot::try_start(std::string& why) {
    const auto& d = dir_.path();
    pid_ = spawn({"/usr/sbin/dovecot", "-F", "-c", (d / "dovecot.conf").string()},
                 d / "dovecot.log", true);
    auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            why = "dovecot exited during start-up";
            return false;
        }
        // Dovecot binds every listener before it serves any, so our greeting
        // on the plain port means the TLS one is up as well. Only the plain
        // port is probed: a login process caught mid-handshake by a quick
        // stop can hold Dovecot's shutdown up.
        try {
            ImapLineClient probe(imap_port_, ImapLineClient::Mode::Plain, {}, "localhost",
                                 std::chrono::seconds(2));
            if (probe.greeting().ends_with(instance_name_)) return true;
            why = "another server answers on port " + std::to_string(imap_port_);
            stop();
            return false;
        } catch (const std::exception&) {
            // Not listening or not serving yet; poll again.
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    why = "no answer on ports " + std::to_string(imap_port_) + "/" + std::to_string(imaps_port_) +
          " within the deadline";
    stop();
    return false;
}

void Dovecot::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

std::uint32_t Dovecot::append(std::string_view mailbox, std::string_view rfc822,
                              std::string_view flags, const DovecotUser& as) {
    ImapLineClient c(imap_port_, ImapLineClient::Mode::Plain);
    auto login = c.command("LOGIN " + ImapLineClient::quote(as.name) + " " +
                           ImapLineClient::quote(as.password));
    if (!ImapLineClient::ok(login))
        throw std::runtime_error("dovecot append: LOGIN failed: " + login.back());
    if (flags.find_first_of("()\r\n") != std::string_view::npos)
        throw std::invalid_argument("dovecot append: flags must be a bare flag list");
    std::string prefix = "APPEND " + ImapLineClient::quote(mailbox) + " ";
    if (!flags.empty()) prefix += "(" + std::string(flags) + ") ";
    auto lines = c.command_with_literal(prefix, rfc822);
    if (!ImapLineClient::ok(lines))
        throw std::runtime_error("dovecot append: APPEND failed: " + lines.back());
    // "tN OK [APPENDUID <uidvalidity> <uid>] Append completed."
    std::uint32_t uid = 0;
    auto at = lines.back().find("[APPENDUID ");
    if (at != std::string::npos) {
        unsigned long validity = 0, value = 0;
        if (std::sscanf(lines.back().c_str() + at, "[APPENDUID %lu %lu]", &validity, &value) == 2)
            uid = static_cast<std::uint32_t>(value);
    }
    c.command("LOGOUT");
    return uid;
}

std::string Dovecot::mint_token_with_secret(std::string_view secret, std::string_view subject,
                                            std::chrono::seconds lifetime) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    auto exp = now + lifetime.count();
    // Issued a little in the past so a valid token is valid at once, and
    // before its expiry when the token is meant to be expired already.
    auto issued = std::min(now, exp) - 60;
    nlohmann::json payload = {
        {"sub", std::string(subject)}, {"iat", issued}, {"nbf", issued}, {"exp", exp}};
    std::string signing_input =
        base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payload.dump());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(),
              mac, &mac_len))
        throw std::runtime_error("dovecot: HMAC failed");
    return signing_input + "." +
           base64url(std::string_view(reinterpret_cast<const char*>(mac), mac_len));
}

std::string Dovecot::mint_token(std::string_view subject, std::chrono::seconds lifetime) const {
    return mint_token_with_secret(options_.oauth2_secret, subject, lifetime);
}

std::string Dovecot::xoauth2_initial_response(std::string_view user, std::string_view token) {
    return base64("user=" + std::string(user) + "\x01" + "auth=Bearer " + std::string(token) +
                  "\x01\x01");
}

std::string Dovecot::log_tail(std::size_t lines) const {
    std::string log = read_file(dir_ / "dovecot.log");
    std::size_t pos = log.size();
    if (pos > 0 && log[pos - 1] == '\n') --pos;
    for (std::size_t n = 0; n < lines && pos > 0; ++n) {
        auto nl = log.rfind('\n', pos - 1);
        pos = nl == std::string::npos ? 0 : nl;
    }
    return log.substr(pos == 0 ? 0 : pos + 1);
}

}  // namespace fm::testing
