#include "ffi/raw_text.h"

#include <algorithm>

#include "encoding/encoding.h"
#include "mime/message.h"
#include "store/message_reads.h"
#include "store/store.h"

namespace fm::ffi {
namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Expected<void> require_message(const store::Store& store, std::int64_t message_id) {
    auto facts = store::read::message_facts(store, message_id);
    if (!facts) return std::unexpected(std::move(facts.error()));
    if (!*facts) return fail(ErrorCode::NotFound, "message");
    return {};
}

// Length of an incomplete UTF-8 sequence at the end of `s` (0 when the end
// is complete or not UTF-8 at all): at most three bytes back, the last byte
// that is no continuation byte must start a sequence longer than what
// follows it.
std::size_t incomplete_tail(std::string_view s) {
    const std::size_t n = s.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, n); ++back) {
        const auto b = static_cast<unsigned char>(s[n - back]);
        if ((b & 0xC0) == 0x80) continue;
        std::size_t need = 0;
        if (b >= 0xC2 && b <= 0xDF) need = 2;
        else if (b >= 0xE0 && b <= 0xEF) need = 3;
        else if (b >= 0xF0 && b <= 0xF4) need = 4;
        if (need <= back) return 0;
        // The bytes after the lead must be what a decoder accepts so far.
        unsigned lower = 0x80, upper = 0xBF;
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        for (std::size_t i = n - back + 1; i < n; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c < lower || c > upper) return 0;
            lower = 0x80;
            upper = 0xBF;
        }
        return back;
    }
    return 0;
}

void append_latin1(std::string& out, std::string_view line) {
    for (char ch : line) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(b & 0xBF));
        }
    }
}

}  // namespace

namespace source {

FfiRawSource source_text(std::span<const std::uint8_t> bytes, std::uint64_t total) {
    const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), kSourceLimit));
    const bool truncated = total > shown;
    std::string_view all = as_text(bytes.first(shown));
    std::size_t cut = shown;
    if (truncated && !all.empty()) {
        const std::size_t lf = all.rfind('\n');
        if (lf != std::string_view::npos && lf >= kLateLineBreak) cut = lf + 1;
    }
    std::string_view kept = all.substr(0, cut);
    std::string copy;
    copy.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] == '\r' && i + 1 < kept.size() && kept[i + 1] == '\n') continue;
        copy.push_back(kept[i]);
    }
    if (truncated) copy.resize(copy.size() - incomplete_tail(copy));
    FfiRawSource out;
    out.text = encoding::is_valid_utf8(copy) ? std::move(copy)
                                              : encoding::decode(encoding::Encoding::Utf8, copy);
    out.truncated = truncated;
    out.total_bytes = total;
    out.shown_bytes = kSourceLimit;
    return out;
}

Expected<std::optional<FfiRawSource>> raw_source(const store::Store& store, std::int64_t message_id) {
    auto prefix = store::read::raw_source(store, message_id, kSourceLimit);
    if (!prefix) return std::unexpected(std::move(prefix.error()));
    if (!*prefix) {
        if (auto exists = require_message(store, message_id); !exists)
            return std::unexpected(std::move(exists.error()));
        return std::optional<FfiRawSource>();
    }
    return std::optional<FfiRawSource>(source_text((*prefix)->bytes, (*prefix)->total_length));
}

}  // namespace source

namespace headers {

FfiRawHeaders header_text(std::string_view bytes) {
    FfiRawHeaders out;
    out.total_bytes = kHeaderLimit;
    std::uint64_t used = 0;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t lf = bytes.find('\n', pos);
        const bool has_lf = lf != std::string_view::npos;
        const std::size_t end = has_lf ? lf + 1 : bytes.size();
        std::string_view piece = bytes.substr(pos, end - pos);
        pos = end;
        std::string_view line = piece;
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() && has_lf) break;
        used += piece.size();
        if (used > kHeaderLimit) {
            out.truncated = true;
            break;
        }
        if (encoding::is_valid_utf8(line)) out.text.append(line);
        else append_latin1(out.text, line);
        out.text.push_back('\n');
    }
    return out;
}

Expected<std::optional<FfiRawHeaders>> raw_headers(const store::Store& store, std::int64_t message_id) {
    auto head = store::read::message_blob_bytes(store, message_id);
    if (!head) return std::unexpected(std::move(head.error()));
    if (*head) return std::optional<FfiRawHeaders>(header_text(as_text(**head)));
    auto whole = store::read::message_source(store, message_id);
    if (!whole) return std::unexpected(std::move(whole.error()));
    if (*whole) {
        const std::string_view raw = as_text(**whole);
        return std::optional<FfiRawHeaders>(header_text(raw.substr(0, mime::message::header_block_len(raw))));
    }
    if (auto exists = require_message(store, message_id); !exists)
        return std::unexpected(std::move(exists.error()));
    return std::optional<FfiRawHeaders>();
}

}  // namespace headers

}  // namespace fm::ffi
