// Parses arbitrary bytes as a message and reads everything the core reads
// from one; the quick part walk must agree with the full parse wherever it
// answers, since both cut entities with the same splitter. The message model
// is built in all its forms (the two display forms must agree), with the
// extraction and the list headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mime/archive.h"
#include "mime/extract.h"
#include "mime/message.h"
#include "mime/message_model.h"
#include "mime/text.h"
#include "mime/threading.h"
#include "mime/unsubscribe.h"
#include "mime/words.h"

namespace {

void read_message(const fm::mime::Message& m, std::string_view raw, int depth) {
    using namespace fm::mime;
    const auto headers = message::read_headers(m);
    if (headers.subject) (void)threading::subject_key(*headers.subject);
    std::vector<std::uint8_t> used(m.parts().size(), 0);
    for (const auto i : m.text_body()) {
        if (i >= m.parts().size()) std::abort();
        used[i] = 1;
        const Part& p = m.parts()[i];
        (void)text::normalize_part_text(p, m.decoded_text(p));
    }
    for (const auto i : m.html_body()) {
        if (i >= m.parts().size()) std::abort();
        used[i] = 1;
    }
    const auto records = message::attachment_records(m, used, {"a"}, {"b"}, depth == 0);
    (void)message::attachment_types(m, records, {"a"});
    extract::SplitMemo memo;
    for (const auto& leaf : message::part_ids(m)) {
        const Part& p = m.parts()[leaf.index];
        const std::string full = m.decoded_bytes(p);
        (void)extract::image_dimensions(full);
        (void)archive::inspect(full);
        const auto quick = extract::find_part(raw, leaf.id, memo);
        if (quick && *quick != full) std::abort();
        if (p.nested) read_message(*p.nested, p.nested->raw(), depth + 1);
    }
}

void read_model(std::string_view raw, bool flag) {
    using namespace fm::mime;
    (void)message::parse(raw);
    const auto direct = message::parse_for_display(raw, flag);
    if (const auto m = parse(raw)) {
        int asked = 0;
        const auto again = message::parse_for_display(*m, message::read_headers(*m), [&] {
            ++asked;
            return message::DisplayOptions{flag, false};
        });
        if (asked > 1 || again.body_kind != direct.body_kind || again.text != direct.text ||
            again.html_document != direct.html_document ||
            again.attachments != direct.attachments)
            std::abort();
        (void)message::links_and_archives(again, raw);
    }
    const auto extracted = message::extract(raw, {"1", "2", "1.1", "2.1"}, flag);
    if (extracted.wanted.size() != 4) std::abort();
    const auto lists = unsubscribe::list_headers(raw);
    (void)unsubscribe::list_key(lists);
    for (const auto& uri : lists.unsubscribe_uris) (void)unsubscribe::parse_mailto(uri);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (const auto m = fm::mime::parse(raw)) read_message(*m, raw, 0);
    read_model(raw, size % 2 == 0);
    (void)fm::mime::unsubscribe::parse_mailto(raw.substr(0, 4096));
    (void)fm::mime::unsubscribe::parse_dkim_tags(raw.substr(0, 4096));
    (void)fm::mime::unsubscribe::parse_unsubscribe_uris(raw.substr(0, 4096));
    (void)fm::mime::words::decode_encoded_words(raw.substr(0, 4096));
    (void)fm::mime::threading::message_id_list(raw.substr(0, 4096));
    (void)fm::mime::text::unflow(raw.substr(0, 4096), size % 2 == 0);
    return 0;
}
