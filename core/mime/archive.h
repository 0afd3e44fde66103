// Attachment listing with a look inside archives: ZIP, RAR 4, RAR 5 and 7z
// attachments give the names of their entries and whether anything in them
// is encrypted, read from their directory structures only (nothing is
// unpacked). An archive that cannot be read is listed without a listing.
//
// Not thread-safe per lister (it keeps the parse of its message); pure
// otherwise.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/keyed_hash.h"
#include "mime/message.h"
#include "mime/parser.h"

namespace fm::mime::archive {

// Entry names kept per archive; a listing is for judging, not unpacking.
inline constexpr std::size_t kMaxNames = 200;
// RAR blocks walked per archive.
inline constexpr std::size_t kMaxRarBlocks = 10000;
// The ZIP end record lies within the last 22 + 65,535 bytes.
inline constexpr std::size_t kZipEndSearch = 65557;

struct PartRecord {
    std::string part_id;
    std::string content_type;
    std::optional<std::string> filename;
    bool attachment = false;
};

struct Listing {
    std::vector<std::string> names;
    bool encrypted = false;
    friend bool operator==(const Listing&, const Listing&) = default;
};

struct AttachmentEntry {
    std::string content_type;
    std::optional<std::string> filename;
    std::optional<Listing> listing;
};

// Appends a non-empty name while fewer than kMaxNames are held; answers
// whether fewer than kMaxNames were held.
bool add_name(std::vector<std::string>& names, std::string_view bytes);

// The listing of archive content, or nullopt when no format is recognised.
std::optional<Listing> inspect(std::string_view content);

// Walks the attachments of one message. The message is parsed on the first
// archive that needs its content and the parse is kept for the rest.
class AttachmentLister {
  public:
    AttachmentLister(std::string_view raw, std::vector<PartRecord> records)
        : raw_(raw), records_(std::move(records)) {}

    std::optional<AttachmentEntry> next_attachment();

  private:
    std::optional<std::string> content(const std::string& part_id);

    std::string_view raw_;
    std::vector<PartRecord> records_;
    std::size_t position_ = 0;
    bool parsed_ = false;
    std::optional<Message> message_;
    message::PartIndex index_;
};

// Every entry the lister yields for a message's attachment records, in order.
std::vector<AttachmentEntry> list_archives(const std::vector<message::AttachmentInfo>& attachments,
                                           std::string_view raw);

}  // namespace fm::mime::archive
