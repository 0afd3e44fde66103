// The archive listing (ZIP, RAR 4, RAR 5, 7z) and the image-size readers
// (PNG, JPEG, GIF, TIFF, HEIF) on hostile attachment bytes, directly rather
// than through a whole message, so the fuzzer reaches their branches. The
// first byte picks the attachment's file name. Besides not crashing:
// - a listing holds at most kMaxNames names, none empty, all valid UTF-8;
// - the same bytes sent as a base64 attachment of a message list the same
//   through the attachment lister as the listing read directly;
// - a size is only read from a recognised image and has no zero side.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/utf8.h>

#include "mime/archive.h"
#include "mime/extract.h"
#include "mime/message.h"

namespace {

using namespace fm::mime;

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string base64_lines(std::string_view in) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t line = 0;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::uint32_t a = static_cast<std::uint8_t>(in[i]);
        const std::uint32_t b = i + 1 < in.size() ? static_cast<std::uint8_t>(in[i + 1]) : 0;
        const std::uint32_t c = i + 2 < in.size() ? static_cast<std::uint8_t>(in[i + 2]) : 0;
        const std::uint32_t v = a << 16 | b << 8 | c;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += i + 1 < in.size() ? kAlphabet[v >> 6 & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
        if (++line == 19) {
            out += "\r\n";
            line = 0;
        }
    }
    return out + "\r\n";
}

void check_listing(const std::optional<archive::Listing>& listing) {
    if (!listing) return;
    if (listing->names.size() > archive::kMaxNames) std::abort();
    for (const auto& name : listing->names) {
        if (name.empty() || !valid_utf8(name)) std::abort();
    }
}

void check_through_message(std::string_view bytes, std::string_view filename) {
    const std::string raw =
        "From: a@example.com\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"=b\"\r\n\r\n"
        "--=b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
        "--=b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"" +
        std::string(filename) + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        base64_lines(bytes) + "--=b--\r\n";
    const auto message = parse(raw);
    if (!message) std::abort();
    std::vector<archive::PartRecord> records;
    for (const auto& leaf : message::part_ids(*message)) {
        const Part& p = message->parts()[leaf.index];
        if (leaf.id == "2") {
            if (message->decoded_bytes(p) != bytes) std::abort();
            records.push_back({leaf.id, "application/octet-stream", std::string(filename), true});
        }
    }
    if (records.size() != 1) std::abort();
    archive::AttachmentLister lister(raw, std::move(records));
    const auto entry = lister.next_attachment();
    if (!entry) std::abort();
    const auto direct =
        bytes.size() >= 4 ? archive::inspect(bytes) : std::optional<archive::Listing>();
    if (entry->listing != direct) std::abort();
    if (lister.next_attachment()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static constexpr std::string_view kNames[] = {"a.zip", "B.RAR", "c.7z", "d.bin"};
    const std::string_view name = kNames[data[0] % std::size(kNames)];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    check_listing(archive::inspect(bytes));

    const auto kind = extract::image_kind(bytes);
    const auto dimensions = extract::image_dimensions(bytes);
    if (dimensions) {
        if (kind == extract::ImageKind::Unrecognised) std::abort();
        if (dimensions->first == 0 || dimensions->second == 0) std::abort();
    }

    // The message costs a parse; bounded so the fuzzer keeps its pace.
    if (bytes.size() <= 65536) check_through_message(bytes, name);
    return 0;
}
