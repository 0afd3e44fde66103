#include "imap/command.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>

namespace fm::imap::command {
namespace {

enum class LiteralForm : std::uint8_t { Sync, NonSync };

// Servers with LITERAL- (or IMAP4rev2) take non-synchronising literals only up
// to this size (RFC 7888).
constexpr std::size_t kLiteralMinusLimit = 4096;

LiteralForm literal_form(std::size_t n, const CapabilitySet& caps) {
    if (session::has_capability(caps, "LITERAL+")) return LiteralForm::NonSync;
    if (session::has_capability(caps, "LITERAL-") || session::has_capability(caps, "IMAP4REV2"))
        return n <= kLiteralMinusLimit ? LiteralForm::NonSync : LiteralForm::Sync;
    return LiteralForm::Sync;
}

std::size_t decimal_length(std::size_t n) {
    std::size_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

std::size_t header_length(const CommandPart& p, LiteralForm form) {
    return (p.binary ? 1 : 0) + 1 + decimal_length(p.bytes.size()) +
           (form == LiteralForm::NonSync ? 1 : 0) + 3;
}

void write_header(Bytes& out, const CommandPart& p, LiteralForm form) {
    if (p.binary) out.push_back('~');
    out.push_back('{');
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, p.bytes.size());
    (void)ec;
    out.insert(out.end(), buf, end);
    if (form == LiteralForm::NonSync) out.push_back('+');
    out.push_back('}');
    out.push_back('\r');
    out.push_back('\n');
}

bool all_atom_bytes(std::string_view b) {
    for (char c : b)
        if (!is_atom_byte(c)) return false;
    return true;
}

bool any_unsendable(std::string_view b) {
    for (char c : b)
        if (is_unsendable_in_quotes(c)) return true;
    return false;
}

void append_quoted(Command& c, std::string_view b) {
    std::string q;
    std::size_t escapes = 0;
    for (char ch : b)
        if (ch == '"' || ch == '\\') ++escapes;
    q.reserve(b.size() + escapes + 2);
    q.push_back('"');
    for (char ch : b) {
        if (ch == '"' || ch == '\\') q.push_back('\\');
        q.push_back(ch);
    }
    q.push_back('"');
    c.append_text(q);
    if (c.sensitive()) OPENSSL_cleanse(q.data(), q.size());
}

}  // namespace

bool is_atom_byte(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E) return false;
    switch (c) {
        case '"':
        case '%':
        case '(':
        case ')':
        case '*':
        case '\\':
        case ']':
        case '{':
            return false;
        default:
            return true;
    }
}

bool is_unsendable_in_quotes(char c) {
    auto u = static_cast<unsigned char>(c);
    return u == 0 || u == '\n' || u == '\r' || u >= 0x80;
}

void wipe(Bytes& buffer) {
    buffer.resize(buffer.capacity());  // value-initialises the spare capacity to zero
    OPENSSL_cleanse(buffer.data(), buffer.size());
    buffer.clear();
}

Command Command::with_text(std::string_view name, std::string_view first_text) {
    Command c;
    c.name_ = name;
    c.append_text(first_text);
    return c;
}

Command::~Command() {
    if (!sensitive_) return;
    for (auto& p : parts_) wipe(p.bytes);
}

EncodedCommand::~EncodedCommand() {
    if (!sensitive_) return;
    for (auto& chunk : chunks_) wipe(chunk);
}

void Command::append_text(std::string_view bytes) {
    if (parts_.empty() || parts_.back().kind != CommandPart::Kind::Text)
        parts_.push_back({CommandPart::Kind::Text, {}, false});
    auto& b = parts_.back().bytes;
    if (sensitive_ && b.size() + bytes.size() > b.capacity()) {
        // Grow by hand so the old buffer is wiped before it is freed.
        Bytes grown;
        grown.reserve(std::max(b.capacity() * 2, b.size() + bytes.size()));
        grown.insert(grown.end(), b.begin(), b.end());
        wipe(b);
        b = std::move(grown);
    }
    b.insert(b.end(), bytes.begin(), bytes.end());
}

void Command::append_literal(std::string_view bytes, bool binary) {
    parts_.push_back({CommandPart::Kind::Literal, Bytes(bytes.begin(), bytes.end()), binary});
}

Command push_raw(Command c, std::string_view bytes) {
    c.append_text(bytes);
    return c;
}

Command push_space(Command c) {
    return push_raw(std::move(c), " ");
}

Command write_string_arg(Command c, std::string_view b) {
    if (b.find('\0') != std::string_view::npos) c.mark_nul();
    if (b.empty())
        c.append_text("\"\"");
    else if (any_unsendable(b))
        c.append_literal(b, false);
    else if (all_atom_bytes(b))
        c.append_text(b);
    else
        append_quoted(c, b);
    return c;
}

Command write_quoted_arg(Command c, std::string_view b) {
    if (!b.empty() && !any_unsendable(b) && all_atom_bytes(b)) {
        c.append_text("\"");
        c.append_text(b);
        c.append_text("\"");
        return c;
    }
    return write_string_arg(std::move(c), b);
}

Command write_flag_arg(Command c, std::string_view flag) {
    std::string_view rest = flag;
    if (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
    if (!rest.empty() && all_atom_bytes(rest)) return push_raw(std::move(c), flag);
    return write_string_arg(std::move(c), flag);
}

Command with_string_arg(std::string_view name, std::string_view bytes) {
    return write_string_arg(push_space(Command::create(name)), bytes);
}

Result<void> check_command(const Command& c, const CapabilitySet& caps) {
    if (c.holds_nul()) return std::unexpected(Error::nul(c.name()));
    for (const auto& p : c.parts()) {
        if (p.kind == CommandPart::Kind::Literal && p.binary &&
            !session::has_capability(caps, "BINARY"))
            return std::unexpected(Error::unsupported("BINARY"));
    }
    return {};
}

bool needs_sync_literal(const Command& c, const CapabilitySet& caps) {
    for (const auto& p : c.parts())
        if (p.kind == CommandPart::Kind::Literal &&
            literal_form(p.bytes.size(), caps) == LiteralForm::Sync)
            return true;
    return false;
}

EncodedCommand encode(const Command& c, std::string_view tag, const CapabilitySet& caps) {
    // First pass: the size of every chunk, so each buffer is allocated once.
    std::vector<std::size_t> sizes;
    std::size_t size = tag.size() + 1;
    for (const auto& p : c.parts()) {
        if (p.kind == CommandPart::Kind::Text) {
            size += p.bytes.size();
            continue;
        }
        LiteralForm form = literal_form(p.bytes.size(), caps);
        size += header_length(p, form);
        if (form == LiteralForm::Sync) {
            sizes.push_back(size);
            size = 0;
        }
        size += p.bytes.size();
    }
    sizes.push_back(size + 2);

    std::vector<Bytes> chunks;
    chunks.reserve(sizes.size());
    Bytes current;
    current.reserve(sizes[0]);
    current.insert(current.end(), tag.begin(), tag.end());
    current.push_back(' ');
    for (const auto& p : c.parts()) {
        if (p.kind == CommandPart::Kind::Text) {
            current.insert(current.end(), p.bytes.begin(), p.bytes.end());
            continue;
        }
        LiteralForm form = literal_form(p.bytes.size(), caps);
        write_header(current, p, form);
        if (form == LiteralForm::Sync) {
            chunks.push_back(std::move(current));
            current = Bytes();
            current.reserve(sizes[chunks.size()]);
        }
        current.insert(current.end(), p.bytes.begin(), p.bytes.end());
    }
    current.push_back('\r');
    current.push_back('\n');
    chunks.push_back(std::move(current));
    return EncodedCommand(std::move(chunks), c.sensitive());
}

}  // namespace fm::imap::command
