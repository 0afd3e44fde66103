#include "mime/extract.h"

#include <algorithm>

#include "base/text.h"
#include "mime/decode.h"
#include "mime/message.h"
#include "mime/parser.h"
#include "mime/utf8_internal.h"

namespace fm::mime::extract {
namespace {

std::uint32_t be32(std::string_view b, std::size_t i) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 3]));
}
std::uint16_t be16(std::string_view b, std::size_t i) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(b[i]) << 8) |
                                      static_cast<unsigned char>(b[i + 1]));
}
std::uint16_t le16(std::string_view b, std::size_t i) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(b[i + 1]) << 8) |
                                      static_cast<unsigned char>(b[i]));
}
std::uint32_t le32(std::string_view b, std::size_t i) {
    return static_cast<std::uint32_t>(le16(b, i)) |
           (static_cast<std::uint32_t>(le16(b, i + 2)) << 16);
}

using Dimensions = std::pair<std::uint32_t, std::uint32_t>;

std::optional<Dimensions> nonzero(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return std::nullopt;
    return Dimensions{w, h};
}

std::optional<Dimensions> jpeg_dimensions(std::string_view b) {
    if (b.size() < 6) return std::nullopt;
    std::size_t pos = 2;
    while (b.size() - pos >= 4) {
        if (static_cast<unsigned char>(b[pos]) != 0xFF) return std::nullopt;
        const unsigned char marker = static_cast<unsigned char>(b[pos + 1]);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xFF) {
            pos += 1;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
        const std::uint16_t length = be16(b, pos + 2);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            if (b.size() - pos < 9) return std::nullopt;
            return nonzero(be16(b, pos + 7), be16(b, pos + 5));
        }
        if (length < 2) return std::nullopt;
        pos += 2 + static_cast<std::size_t>(length);
        if (pos > b.size()) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Dimensions> tiff_dimensions(std::string_view b) {
    if (b.size() < 8) return std::nullopt;
    const bool little = b[0] == 'I' && b[1] == 'I';
    auto u16 = [&](std::size_t i) { return little ? le16(b, i) : be16(b, i); };
    auto u32 = [&](std::size_t i) { return little ? le32(b, i) : be32(b, i); };
    // Each directory is read once at most; 100 bounds a looping chain.
    constexpr int kMaxDirectories = 100;
    constexpr std::uint32_t kMaxEntries = 256;
    std::optional<Dimensions> fallback;
    std::uint64_t offset = u32(4);
    for (int dir = 0; dir < kMaxDirectories; ++dir) {
        if (offset + 2 > b.size()) break;
        const std::uint32_t count = std::min<std::uint32_t>(u16(offset), kMaxEntries);
        std::optional<std::uint32_t> width, height;
        bool overrun = false;
        for (std::uint32_t e = 0; e < count; ++e) {
            const std::uint64_t at = offset + 2 + static_cast<std::uint64_t>(e) * 12;
            if (at + 12 > b.size()) {
                overrun = true;
                break;
            }
            const std::uint16_t tag = u16(at);
            const std::uint16_t type = u16(at + 2);
            std::optional<std::uint32_t> value;
            if (type == 3)
                value = u16(at + 8);
            else if (type == 4)
                value = u32(at + 8);
            if (!value) continue;
            if (tag == 256)
                width = value;
            else if (tag == 257)
                height = value;
        }
        if (overrun || !width || !height) break;
        if (*width >= 200 && *height >= 200) return nonzero(*width, *height);
        if (!fallback) fallback = Dimensions{*width, *height};
        const std::uint64_t next_at = offset + 2 + static_cast<std::uint64_t>(count) * 12;
        offset = next_at + 4 <= b.size() ? u32(next_at) : 0;
        if (offset == 0) break;
    }
    if (!fallback) return std::nullopt;
    return nonzero(fallback->first, fallback->second);
}

struct Box {
    std::string_view type;
    std::size_t content;
    std::size_t end;
};

// The boxes of [start, end), up to and including the first of type `stop_at`
// when one is given; nullopt when a box header before that is malformed.
std::optional<std::vector<Box>> boxes(std::string_view b, std::size_t start, std::size_t end,
                                      std::string_view stop_at = {}) {
    std::vector<Box> out;
    std::size_t pos = start;
    while (end - pos >= 8) {
        std::uint64_t size = be32(b, pos);
        std::size_t header = 8;
        if (size == 1) {
            if (end - pos < 16) return std::nullopt;
            size = (static_cast<std::uint64_t>(be32(b, pos + 8)) << 32) | be32(b, pos + 12);
            header = 16;
        } else if (size == 0) {
            size = end - pos;
        }
        if (size < header) return std::nullopt;
        const std::size_t box_end = size > end - pos ? end : pos + static_cast<std::size_t>(size);
        out.push_back({b.substr(pos + 4, 4), pos + header, box_end});
        if (!stop_at.empty() && out.back().type == stop_at) break;
        pos = box_end;
    }
    return out;
}

std::optional<Box> first_box(std::string_view b, std::size_t start, std::size_t end,
                             std::string_view type) {
    // The walk ends at the wanted box: whatever follows it is not read.
    auto list = boxes(b, start, end, type);
    if (!list) return std::nullopt;
    for (const auto& box : *list)
        if (box.type == type) return box;
    return std::nullopt;
}

std::optional<Dimensions> heif_dimensions(std::string_view b) {
    const auto meta = first_box(b, 0, b.size(), "meta");
    if (!meta || meta->end - meta->content < 4) return std::nullopt;
    const auto iprp = first_box(b, meta->content + 4, meta->end, "iprp");
    if (!iprp) return std::nullopt;
    const auto ipco = first_box(b, iprp->content, iprp->end, "ipco");
    if (!ipco) return std::nullopt;
    const auto children = boxes(b, ipco->content, ipco->end);
    if (!children) return std::nullopt;
    std::optional<Dimensions> best;
    std::uint64_t best_area = 0;
    for (const auto& box : *children) {
        if (box.type != "ispe" || box.end - box.content < 12) continue;
        const std::uint32_t w = be32(b, box.content + 4);
        const std::uint32_t h = be32(b, box.content + 8);
        const std::uint64_t area = static_cast<std::uint64_t>(w) * h;
        if (!best || area >= best_area) {
            best = Dimensions{w, h};
            best_area = area;
        }
    }
    if (!best) return std::nullopt;
    return nonzero(best->first, best->second);
}

bool is_subtype_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

}  // namespace

ImageKind image_kind(std::string_view b) {
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8))
        return ImageKind::Png;
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return ImageKind::Jpeg;
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
        return ImageKind::Gif;
    if (b.size() >= 4 && (b.substr(0, 4) == std::string_view("II*\0", 4) ||
                          b.substr(0, 4) == std::string_view("MM\0*", 4)))
        return ImageKind::Tiff;
    if (b.size() >= 12 && b.substr(4, 4) == "ftyp" && is_heif_brand(b.substr(8, 4)))
        return ImageKind::Heif;
    return ImageKind::Unrecognised;
}

bool is_heif_brand(std::string_view brand) {
    static constexpr std::string_view kBrands[] = {"heic", "heix", "heim", "heis",
                                                   "hevc", "hevx", "mif1", "msf1"};
    for (const auto x : kBrands)
        if (brand == x) return true;
    return false;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(std::string_view b) {
    switch (image_kind(b)) {
        case ImageKind::Png:
            if (b.size() < 24) return std::nullopt;
            return nonzero(be32(b, 16), be32(b, 20));
        case ImageKind::Jpeg:
            return jpeg_dimensions(b);
        case ImageKind::Gif:
            if (b.size() < 10) return std::nullopt;
            return nonzero(le16(b, 6), le16(b, 8));
        case ImageKind::Tiff:
            return tiff_dimensions(b);
        case ImageKind::Heif:
            return heif_dimensions(b);
        case ImageKind::Unrecognised:
            break;
    }
    return std::nullopt;
}

std::optional<std::string> image_media_type(std::optional<DeclaredType> declared,
                                            std::string_view b) {
    if (declared && fm::text::iequals(declared->type, "image") && !declared->subtype.empty() &&
        std::all_of(declared->subtype.begin(), declared->subtype.end(), is_subtype_char)) {
        std::string out = "image/";
        for (char c : declared->subtype) out.push_back(fm::text::ascii_lower(c));
        return out;
    }
    if (b.size() >= 4) {
        if (b.substr(0, 4) == "\x89PNG") return "image/png";
        if (b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
        if (b.substr(0, 4) == "GIF8") return "image/gif";
        if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP")
            return "image/webp";
        return std::nullopt;
    }
    if (b == "\xFF\xD8\xFF") return "image/jpeg";
    return std::nullopt;
}

std::optional<std::vector<std::uint64_t>> parse_part_id(std::string_view text) {
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        std::string_view piece =
            text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
        if (piece.empty()) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
            n = n * 10 + digit;
        }
        if (n == 0) return std::nullopt;
        out.push_back(n);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::optional<std::string> find_part(std::string_view raw, std::string_view part_id,
                                     SplitMemo& memo) {
    const auto numbers = parse_part_id(part_id);
    // No part lies deeper than the full parser splits.
    if (!numbers || numbers->size() > kMaxMultipartDepth + 1) return std::nullopt;
    std::string_view entity = raw;
    HeaderBlock hb = split_header_block(entity);
    PartHeaders ph = parse_part_headers(hb.header);
    if (ph.media_type.rfind("multipart/", 0) != 0) {
        if (numbers->size() != 1 || numbers->front() != 1) return std::nullopt;
    } else {
        std::vector<std::uint32_t> path;
        for (const std::uint64_t n : *numbers) {
            if (ph.media_type.rfind("multipart/", 0) != 0 || !ph.boundary) return std::nullopt;
            auto it = memo.find(path);
            if (it == memo.end())
                it = memo.emplace(path, split_multipart(hb.body, *ph.boundary)).first;
            const auto& spans = it->second;
            if (!spans || spans->size() < n) return std::nullopt;
            const PartSpan span = (*spans)[n - 1];
            entity = hb.body.substr(span.start, span.length);
            hb = split_header_block(entity);
            ph = parse_part_headers(hb.header);
            path.push_back(static_cast<std::uint32_t>(n));  // n <= spans->size()
        }
        if (ph.media_type.rfind("multipart/", 0) == 0) return std::nullopt;
    }
    return decode_transfer(hb.body, ph.transfer_encoding, DecodeMode::Strict);
}

std::optional<std::string> part_bytes(std::string_view raw, std::string_view part_id,
                                      std::optional<std::uint64_t> expected_size) {
    SplitMemo memo;
    auto quick = find_part(raw, part_id, memo);
    if (quick && (!expected_size || quick->size() == *expected_size)) return quick;
    return message::part_by_id(raw, part_id);
}

std::vector<std::optional<std::string>> part_bytes_many(std::string_view raw,
                                                        const std::vector<PartRequest>& requests) {
    std::vector<std::optional<std::string>> out(requests.size());
    SplitMemo memo;
    std::vector<std::size_t> misses;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        auto quick = find_part(raw, requests[i].part_id, memo);
        if (quick && (!requests[i].expected_size || quick->size() == *requests[i].expected_size))
            out[i] = std::move(quick);
        else
            misses.push_back(i);
    }
    if (misses.empty()) return out;
    std::vector<std::string> ids;
    for (const auto i : misses) ids.push_back(requests[i].part_id);
    auto answers = message::parts_by_ids(raw, ids);
    for (std::size_t k = 0; k < misses.size(); ++k) out[misses[k]] = std::move(answers[k]);
    return out;
}

}  // namespace fm::mime::extract

namespace fm::mime::html {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return fm::text::istarts_with(text, prefix);
}

}  // namespace fm::mime::html
