// Parses arbitrary bytes as a message and reads everything the core reads
// from one; the quick part walk must agree with the full parse wherever it
// answers, since both cut entities with the same splitter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mime/archive.h"
#include "mime/extract.h"
#include "mime/message.h"
#include "mime/text.h"
#include "mime/threading.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (const auto m = fm::mime::parse(raw)) read_message(*m, raw, 0);
    (void)fm::mime::words::decode_encoded_words(raw.substr(0, 4096));
    (void)fm::mime::threading::message_id_list(raw.substr(0, 4096));
    (void)fm::mime::text::unflow(raw.substr(0, 4096), size % 2 == 0);
    return 0;
}
