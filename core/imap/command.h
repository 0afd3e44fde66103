// IMAP commands as values. A builder appends parts to a Command (text, or a
// literal); check_command refuses what cannot be sent; encode() cuts the wire
// form into the chunks between which the sender must wait for the server's
// continuation request (one chunk per synchronising literal, plus one).
//
// A command marked sensitive (LOGIN, AUTHENTICATE with an initial response)
// overwrites every byte buffer it owns, spare capacity included, when it is
// released; so does its EncodedCommand.
//
// Values only, owned by the builder and then by the sender.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imap/capabilities.h"
#include "imap/error.h"

namespace fm::imap::command {

using Bytes = std::vector<char>;

struct CommandPart {
    enum class Kind : std::uint8_t { Text, Literal };
    Kind kind = Kind::Text;
    Bytes bytes;
    bool binary = false;  // literal8 (BINARY extension)
};

class Command {
  public:
    // The name for error texts and the first text are the same.
    static Command create(std::string_view name) { return with_text(name, name); }
    static Command with_text(std::string_view name, std::string_view first_text);

    Command(Command&&) = default;
    Command& operator=(Command&&) = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    ~Command();

    // Static text: a command name that lives as long as the program.
    std::string_view name() const { return name_; }
    const std::vector<CommandPart>& parts() const { return parts_; }
    bool sensitive() const { return sensitive_; }
    bool holds_nul() const { return holds_nul_; }

    void append_text(std::string_view bytes);
    void append_literal(std::string_view bytes, bool binary);
    void mark_sensitive() { sensitive_ = true; }
    void mark_nul() { holds_nul_ = true; }

  private:
    Command() = default;
    std::string_view name_;
    std::vector<CommandPart> parts_;
    bool sensitive_ = false;
    bool holds_nul_ = false;
};

// The wire form of one command: write chunks[0], then each further chunk
// after a continuation request.
class EncodedCommand {
  public:
    EncodedCommand(std::vector<Bytes> chunks, bool sensitive)
        : chunks_(std::move(chunks)), sensitive_(sensitive) {}
    EncodedCommand(EncodedCommand&&) = default;
    EncodedCommand& operator=(EncodedCommand&&) = default;
    EncodedCommand(const EncodedCommand&) = delete;
    EncodedCommand& operator=(const EncodedCommand&) = delete;
    ~EncodedCommand();

    const std::vector<Bytes>& chunks() const { return chunks_; }
    bool sensitive() const { return sensitive_; }

  private:
    std::vector<Bytes> chunks_;
    bool sensitive_ = false;
};

// Zeroes the spare capacity, then the content (never optimised away), then
// empties the buffer. Used when sensitive buffers are released.
void wipe(Bytes& buffer);

// The Command value's builders, chained by value.
inline Command command_new(std::string_view name) {
    return Command::create(name);
}
Command push_raw(Command c, std::string_view bytes);
Command push_space(Command c);
// Atom, quoted string or literal, whichever the bytes need.
Command write_string_arg(Command c, std::string_view bytes);
// Quoted string or literal, never an atom.
Command write_quoted_arg(Command c, std::string_view bytes);
// Raw when the name has flag form ("\Seen", "$Junk"), else as a string.
Command write_flag_arg(Command c, std::string_view flag);
// `name`, a space, then the bytes as a string.
Command with_string_arg(std::string_view name, std::string_view bytes);

Result<void> check_command(const Command& c, const CapabilitySet& caps);
bool needs_sync_literal(const Command& c, const CapabilitySet& caps);
EncodedCommand encode(const Command& c, std::string_view tag, const CapabilitySet& caps);

// Byte classes of the writers.
bool is_atom_byte(char c);
bool is_unsendable_in_quotes(char c);

}  // namespace fm::imap::command
