// Frames and reads whatever a hostile server might send: the input is fed to
// the frame finder in pieces whose sizes come from the input itself, and every
// complete frame goes through the response reader and the session's
// observation. Also drives the small readers on the raw bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imap/date.h"
#include "imap/frame.h"
#include "imap/reader.h"
#include "imap/session.h"
#include "imap/text_internal.h"
#include "imap/uid_set.h"
#include "imap/utf7.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fm::imap;
    std::string_view input(reinterpret_cast<const char*>(data), size);

    wire::frame::FrameScan scan{1 << 16, 0};
    session::Session session;
    session.selected = session::SelectedMailbox{};
    session.response_limit = UINT64_MAX;
    std::string buffer;
    std::size_t pos = 0;
    std::size_t step = size > 0 ? (data[0] % 17) + 1 : 1;
    while (pos < size) {
        std::size_t n = std::min(step, size - pos);
        buffer.append(input.substr(pos, n));
        pos += n;
        while (true) {
            auto r = wire::frame::find_frame(scan, buffer);
            if (r.kind == wire::frame::FrameResult::Kind::NeedMore) break;
            if (r.kind == wire::frame::FrameResult::Kind::Exceeds) return 0;
            std::string_view frame = std::string_view(buffer).substr(0, r.value);
            auto response = wire::read_response(frame);
            if (response) {
                auto observed = session::store_capabilities(session, std::move(*response));
                if (observed) {
                    if (auto* u = std::get_if<wire::Untagged>(&*observed)) {
                        std::vector<wire::Untagged> one;
                        one.push_back(std::move(*u));
                        session::queue_unsolicited(session, std::move(one));
                    }
                }
            } else {
                (void)response.error().display();
            }
            buffer.erase(0, r.value);
        }
    }
    (void)session::take_unsolicited(session);

    (void)wire::read_response(input);
    (void)wire::own::read_fallback(input);
    (void)wire::own::parse_code(input);
    (void)wire::frame::nesting_exceeds(input, wire::kMaxNesting);
    (void)uidset::parse(input);
    (void)date::parse_date_time(input);
    // Every valid name survives encoding and decoding again.
    if (auto name = utf7::decode(input); name && is_valid_utf8(*name)) {
        if (utf7::decode(utf7::encode(*name)) != name) __builtin_trap();
    }
    return 0;
}
