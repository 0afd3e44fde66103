#include "mime/archive.h"

#include <algorithm>

#include "base/text.h"
#include "mime/decode.h"
#include "mime/message.h"

namespace fm::mime::archive {
namespace {

std::uint16_t le16(std::string_view b, std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[i]) |
                                      (static_cast<unsigned char>(b[i + 1]) << 8));
}
std::uint32_t le32(std::string_view b, std::size_t i) {
    return static_cast<std::uint32_t>(le16(b, i)) |
           (static_cast<std::uint32_t>(le16(b, i + 2)) << 16);
}
std::uint64_t le64(std::string_view b, std::size_t i) {
    return static_cast<std::uint64_t>(le32(b, i)) |
           (static_cast<std::uint64_t>(le32(b, i + 4)) << 32);
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_archive(const PartRecord& r) {
    static constexpr std::string_view kTypes[] = {"application/zip",
                                                  "application/x-zip",
                                                  "application/x-zip-compressed",
                                                  "application/x-rar",
                                                  "application/x-rar-compressed",
                                                  "application/vnd.rar",
                                                  "application/x-7z-compressed",
                                                  "application/octet-stream"};
    for (const auto t : kTypes)
        if (r.content_type == t) return true;
    if (!r.filename) return false;
    const std::string lower = fm::text::ascii_lower(*r.filename);
    return ends_with(lower, ".zip") || ends_with(lower, ".rar") || ends_with(lower, ".7z");
}

Listing zip_listing(std::string_view b) {
    Listing out;
    std::optional<std::pair<std::uint16_t, std::uint32_t>> end_record;
    if (b.size() >= 22) {
        const std::size_t last = b.size() - 22;
        const std::size_t first = b.size() > kZipEndSearch ? b.size() - kZipEndSearch : 0;
        for (std::size_t pos = last + 1; pos-- > first;) {
            if (le32(b, pos) == 0x06054B50) {
                const std::uint32_t offset = le32(b, pos + 16);
                if (offset != 0xFFFFFFFF) end_record = {{le16(b, pos + 10), offset}};
                break;
            }
        }
    }
    if (end_record && end_record->first == 0) return out;
    if (end_record) {
        std::size_t pos = end_record->second;
        for (std::uint32_t n = 0; n < end_record->first; ++n) {
            if (pos + 46 > b.size() || le32(b, pos) != 0x02014B50) break;
            if (le16(b, pos + 8) & 1) out.encrypted = true;
            const std::size_t name_len = le16(b, pos + 28);
            const std::size_t extra = le16(b, pos + 30);
            const std::size_t comment = le16(b, pos + 32);
            if (pos + 46 + name_len > b.size()) break;
            if (!add_name(out.names, b.substr(pos + 46, name_len))) break;
            pos += 46 + name_len + extra + comment;
        }
        if (!out.names.empty()) return out;
    }
    out = Listing{};
    std::size_t pos = 0;
    while (b.size() - pos >= 4 && le32(b, pos) == 0x04034B50) {
        if (pos + 30 > b.size()) break;
        const std::uint16_t flags = le16(b, pos + 6);
        if (flags & 1) out.encrypted = true;
        const std::uint32_t compressed = le32(b, pos + 18);
        const std::size_t name_len = le16(b, pos + 26);
        const std::size_t extra = le16(b, pos + 28);
        if (pos + 30 + name_len > b.size()) break;
        const bool more = add_name(out.names, b.substr(pos + 30, name_len));
        if ((flags & 8) && compressed == 0) break;
        if (!more) break;
        const std::uint64_t next =
            static_cast<std::uint64_t>(pos) + 30 + name_len + extra + compressed;
        if (next > b.size()) break;
        pos = static_cast<std::size_t>(next);
    }
    return out;
}

Listing rar4_listing(std::string_view b) {
    Listing out;
    std::size_t pos = 7;
    for (std::size_t n = 0; n < kMaxRarBlocks && pos + 7 <= b.size(); ++n) {
        const std::uint8_t type = static_cast<std::uint8_t>(b[pos + 2]);
        const std::uint16_t flags = le16(b, pos + 3);
        const std::uint16_t header_size = le16(b, pos + 5);
        if (header_size < 7) break;
        std::uint64_t added = 0;
        if (flags & 0x8000) {
            if (pos + 11 > b.size()) break;
            added = le32(b, pos + 7);
        }
        if (type == 0x73 && (flags & 0x0080)) {
            out.encrypted = true;
            break;
        }
        if (type == 0x7B) break;
        if (type == 0x74) {
            if (flags & 0x0004) out.encrypted = true;
            if (pos + 11 <= b.size()) added = le32(b, pos + 7);
            const std::size_t name_at = pos + ((flags & 0x0100) ? 40 : 32);
            if (pos + 28 <= b.size()) {
                const std::size_t name_len = le16(b, pos + 26);
                if (name_at + name_len <= b.size()) {
                    std::string_view name = b.substr(name_at, name_len);
                    name = name.substr(0, name.find('\0'));
                    if (!add_name(out.names, name)) break;
                }
            }
        }
        const std::uint64_t next = static_cast<std::uint64_t>(pos) + header_size + added;
        if (next > b.size()) break;
        pos = static_cast<std::size_t>(next);
    }
    return out;
}

// RAR 5 variable-length integer; nullopt past the end or past 64 bits.
std::optional<std::uint64_t> vint(std::string_view b, std::size_t& pos) {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos >= b.size()) return std::nullopt;
        const auto c = static_cast<unsigned char>(b[pos++]);
        v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
        if (!(c & 0x80)) return v;
    }
    return std::nullopt;
}

Listing rar5_listing(std::string_view b) {
    Listing out;
    std::size_t pos = 8;
    for (std::size_t n = 0; n < kMaxRarBlocks && pos + 4 < b.size(); ++n) {
        std::size_t p = pos + 4;
        const std::size_t size_at = p;
        const auto header_size = vint(b, p);
        if (!header_size) break;
        const std::size_t header_start = p;
        // Compared by subtraction: a size near 2^64 must not wrap past the end.
        if (*header_size > b.size() - header_start) break;
        const std::uint64_t header_end64 = header_start + *header_size;
        const auto header_end = static_cast<std::size_t>(header_end64);
        const auto type = vint(b, p);
        const auto flags = vint(b, p);
        if (!type || !flags) break;
        std::uint64_t extra_size = 0, data_size = 0;
        if (*flags & 1) {
            auto v = vint(b, p);
            if (!v) break;
            extra_size = *v;
        }
        if (*flags & 2) {
            auto v = vint(b, p);
            if (!v) break;
            data_size = *v;
        }
        if (*type == 4) {
            out.encrypted = true;
            break;
        }
        if (*type == 5) break;
        if (*type == 2) {
            std::string_view hb = b.substr(0, header_end);
            const auto file_flags = vint(hb, p);
            const auto unpacked = vint(hb, p);
            const auto attributes = vint(hb, p);
            if (file_flags && unpacked && attributes) {
                if (*file_flags & 2) p += 4;
                if (*file_flags & 4) p += 4;
                const auto compression = vint(hb, p);
                const auto host = vint(hb, p);
                const auto name_len = vint(hb, p);
                if (compression && host && name_len && p <= header_end &&
                    *name_len <= header_end - p) {
                    add_name(out.names, b.substr(p, static_cast<std::size_t>(*name_len)));
                }
                if (extra_size > 0 && extra_size <= *header_size) {
                    std::size_t e = header_end - static_cast<std::size_t>(extra_size);
                    while (e < header_end) {
                        const auto rec_size = vint(hb, e);
                        if (!rec_size || *rec_size == 0) break;
                        const std::size_t rec_start = e;
                        const auto rec_type = vint(hb, e);
                        if (!rec_type) break;
                        if (*rec_type == 1) out.encrypted = true;
                        // A record size that wraps would send the walk back to
                        // a record already read, for ever.
                        if (*rec_size > header_end - rec_start) break;
                        e = rec_start + static_cast<std::size_t>(*rec_size);
                    }
                }
            }
        }
        (void)size_at;
        if (data_size > b.size() - header_end) break;
        const std::uint64_t next = header_end64 + data_size;
        if (next <= pos) break;
        pos = static_cast<std::size_t>(next);
    }
    return out;
}

Listing sevenzip_listing(std::string_view b) {
    Listing out;
    if (b.size() <= 27) return out;
    const std::uint64_t offset = le64(b, 12);
    const std::uint64_t size = le64(b, 20);
    if (offset > b.size() || 32 + offset > b.size()) return out;
    const std::size_t start = static_cast<std::size_t>(32 + offset);
    const std::size_t len =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, b.size() - start));
    out.encrypted = b.substr(start, len).find("\x06\xF1\x07\x01") != std::string_view::npos;
    return out;
}

}  // namespace

bool add_name(std::vector<std::string>& names, std::string_view bytes) {
    if (names.size() >= kMaxNames) return false;
    if (!bytes.empty()) names.push_back(utf8_lossy(bytes));
    return true;
}

std::optional<Listing> inspect(std::string_view b) {
    if (b.size() < 4) return std::nullopt;
    const std::uint32_t sig = le32(b, 0);
    if (sig == 0x04034B50 || sig == 0x06054B50) return zip_listing(b);
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("Rar!\x1A\x07\x01\x00", 8))
        return rar5_listing(b);
    if (b.size() >= 7 && b.substr(0, 7) == std::string_view("Rar!\x1A\x07\x00", 7))
        return rar4_listing(b);
    if (b.size() >= 6 && b.substr(0, 6) == "7z\xBC\xAF\x27\x1C") return sevenzip_listing(b);
    return std::nullopt;
}

std::optional<std::string> AttachmentLister::content(const std::string& part_id) {
    if (!parsed_) {
        parsed_ = true;
        message_ = parse(raw_, kNestingBudget);
        if (message_) index_ = message::part_index(*message_);
    }
    if (!message_) return std::nullopt;
    const auto it = index_.find(part_id);
    if (it == index_.end()) return std::nullopt;
    return message_->decoded_bytes(message_->parts()[it->second]);
}

std::optional<AttachmentEntry> AttachmentLister::next_attachment() {
    while (position_ < records_.size()) {
        const PartRecord& r = records_[position_++];
        if (!r.attachment && !r.filename && r.content_type != "image/svg+xml") continue;
        AttachmentEntry entry{r.content_type, r.filename, std::nullopt};
        if (is_archive(r)) {
            if (auto bytes = content(r.part_id); bytes && bytes->size() >= 4)
                entry.listing = inspect(*bytes);
        }
        return entry;
    }
    return std::nullopt;
}

std::vector<AttachmentEntry> list_archives(const std::vector<message::AttachmentInfo>& attachments,
                                           std::string_view raw) {
    std::vector<PartRecord> records;
    records.reserve(attachments.size());
    for (const auto& a : attachments)
        records.push_back({a.part_id, a.mime_type, a.filename, a.attachment});
    AttachmentLister lister(raw, std::move(records));
    std::vector<AttachmentEntry> out;
    while (auto entry = lister.next_attachment()) out.push_back(std::move(*entry));
    return out;
}

}  // namespace fm::mime::archive
