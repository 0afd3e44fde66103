// The parsed message model, its display form, the extracted text and the
// list headers of every message of the corpora (corpus/, cid_corpus/ and
// model_corpus/), compared with reviewed golden dumps under
// model_corpus/golden/. Set FM_MIME_UPDATE_GOLDEN=1 to rewrite them after a
// deliberate change, then review the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mime/message_model.h"
#include "mime/unsubscribe.h"

namespace fm::mime::message {
namespace {

std::string escape(std::string_view s) {
    std::string out;
    for (const char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (static_cast<unsigned char>(c) < 0x20)
            out += "\\x" + std::to_string(static_cast<int>(c));
        else
            out.push_back(c);
    }
    return out;
}

std::string join(const std::vector<std::string>& list, std::string_view sep = " ") {
    std::string out;
    for (const auto& s : list) {
        if (!out.empty()) out += sep;
        out += s;
    }
    return out;
}

std::string addresses(const std::vector<MessageAddress>& list) {
    std::string out;
    for (const auto& a : list) {
        if (!out.empty()) out += " | ";
        out += a.name ? "\"" + *a.name + "\" " : "";
        out += "<" + a.address + ">";
    }
    return out;
}

constexpr std::string_view kKinds[] = {"plain", "simple-html", "html"};
constexpr std::string_view kDoctypes[] = {"none", "xhtml-transitional", "html5"};

std::string kind(BodyKind k) {
    return std::string(kKinds[static_cast<int>(k)]);
}

std::string quote(const std::optional<QuoteSpan>& q) {
    return q ? std::to_string(q->start) + "+" + std::to_string(q->end) : "-";
}

void dump(std::string_view raw, std::ostream& out) {
    const ParsedMessage m = parse(raw);
    const MessageHeaders& h = m.headers;
    out << "subject: " << h.subject.value_or("-") << "\n";
    out << "from: " << addresses(h.from) << "\n";
    out << "message_id: " << h.message_id.value_or("-") << "\n";
    out << "list_unsubscribe: " << join(h.list_unsubscribe) << "\n";
    out << "body_kind: " << kind(m.body_kind) << "\n";
    out << "preview: " << escape(m.preview) << "\n";
    out << "text: " << (m.text ? escape(*m.text) : "-") << "\n";
    out << "quote_span: " << quote(m.quote_span) << "\n";
    if (m.html_document) {
        const auto& d = *m.html_document;
        out << "html_document: remote_images=" << d.remote_images
            << " doctype=" << kDoctypes[static_cast<int>(d.doctype)]
            << " style_sheet=" << (d.style_sheet ? "yes" : "no") << "\n";
    } else {
        out << "html_document: -\n";
    }
    out << "rich_text: "
        << (m.rich_text ? std::to_string(m.rich_text->record.blocks.size()) + " blocks" : "-") << "\n";
    for (const auto& l : m.links) out << "link: " << l.target << " [" << escape(l.text) << "]\n";
    for (const auto& a : m.attachments)
        out << "attachment " << a.part_id << ": " << a.mime_type << " " << a.filename.value_or("-")
            << " " << a.content_id.value_or("-") << " " << a.size
            << (a.attachment ? " attachment" : " inline") << "\n";
    out << "unreferenced: " << join(m.unreferenced_part_types) << (m.has_unreferenced_parts ? " (some)" : "")
        << "\n";
    out << "has_attachments: " << (m.has_attachments ? "yes" : "no") << "\n";

    const ParsedMessage shown = parse_for_display(raw, false);
    out << "display: " << kind(shown.body_kind) << " quote_span=" << quote(shown.quote_span)
        << " has_quote=" << (shown.html_document && shown.html_document->has_quote ? "yes" : "no")
        << " embedded="
        << (shown.html_document && shown.html_document->html.find("data:image/") != std::string::npos
                ? "yes"
                : "no")
        << "\n";
    out << "display with remote: " << kind(parse_for_display(raw, true).body_kind) << "\n";

    const ExtractionResult e = extract_checked(raw);
    out << "extract: " << (m.text && e.text == *m.text ? "(as text)" : escape(e.text))
        << " hidden=" << e.hidden_flags << "\n";
    for (const auto& p : e.parts)
        out << "extracted " << p.part_id << ": " << p.mime_type << " " << p.size
            << (p.is_inline ? " inline" : "") << (p.image ? " image" : "")
            << (p.dimensions ? " " + std::to_string(p.dimensions->first) + "x" +
                                   std::to_string(p.dimensions->second)
                             : "")
            << "\n";

    const unsubscribe::ListHeaders l = unsubscribe::list_headers(raw);
    if (l.unsubscribe_field_count + l.post_field_count + l.dkim_signatures.size() == 0 && !l.list_id)
        return;
    out << "list: id=" << l.list_id.value_or("-") << " name=" << l.list_name.value_or("-")
        << " key=" << unsubscribe::list_key(l).value_or("-")
        << " label=" << unsubscribe::list_label(l).value_or("-")
        << " one_click=" << (unsubscribe::has_one_click(l) ? "yes" : "no")
        << " fields=" << l.unsubscribe_field_count << "/" << l.post_field_count << "\n";
    out << "list uris: " << join(l.unsubscribe_uris) << "\n";
    for (const auto& d : l.dkim_signatures)
        out << "dkim: d=" << d.domain.value_or("-") << " s=" << d.selector.value_or("-")
            << " h=" << join(d.signed_headers, ":") << " b=" << d.signature
            << (d.well_formed ? " well-formed" : " malformed") << "\n";
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ModelCorpus, MatchesReviewedGoldenDumps) {
    const std::filesystem::path corpus = FM_MIME_CORPUS;
    const std::filesystem::path tests = corpus.parent_path();
    const std::filesystem::path golden_dir = tests / "model_corpus" / "golden";
    const bool update = std::getenv("FM_MIME_UPDATE_GOLDEN") != nullptr;
    int seen = 0;
    for (const auto& dir : {corpus, tests / "cid_corpus", tests / "model_corpus"}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".eml") continue;
            ++seen;
            std::ostringstream out;
            dump(read_file(entry.path()), out);
            const auto golden = golden_dir / (entry.path().stem().string() + ".model");
            if (update) {
                std::ofstream(golden, std::ios::binary) << out.str();
                continue;
            }
            EXPECT_EQ(out.str(), read_file(golden)) << entry.path().filename();
        }
    }
    EXPECT_GE(seen, 25);
}

}  // namespace
}  // namespace fm::mime::message
