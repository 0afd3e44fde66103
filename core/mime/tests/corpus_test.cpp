// Parse results of the hand-written corpus under corpus/, compared with the
// reviewed golden files beside them. Set FM_MIME_UPDATE_GOLDEN=1 to rewrite
// the golden files after a deliberate change, then review the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mime/message.h"
#include "mime/text.h"

namespace fm::mime {
namespace {

std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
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

std::string addresses(const std::vector<message::MessageAddress>& list) {
    std::string out;
    for (const auto& a : list) {
        if (!out.empty()) out += " | ";
        out += a.name ? "\"" + *a.name + "\" " : "";
        out += "<" + a.address + ">";
    }
    return out;
}

std::string join(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& s : list) out += (out.empty() ? "" : " ") + s;
    return out;
}

constexpr std::string_view kKindNames[] = {"text",          "html",    "binary",
                                           "inline-binary", "message", "multipart"};

void dump(const Message& m, std::ostream& out, const std::string& indent) {
    const auto h = message::read_headers(m);
    out << indent << "message_id: " << h.message_id.value_or("-") << "\n";
    out << indent << "subject: " << h.subject.value_or("-") << "\n";
    out << indent << "date: " << (h.date ? std::to_string(*h.date) : "-") << "\n";
    out << indent << "from: " << addresses(h.from) << "\n";
    out << indent << "to: " << addresses(h.to) << "\n";
    out << indent << "cc: " << addresses(h.cc) << "\n";
    out << indent << "reply_to: " << addresses(h.reply_to) << "\n";
    out << indent << "in_reply_to: " << join(h.in_reply_to) << "\n";
    out << indent << "references: " << join(h.references) << "\n";
    out << indent << "list_id: " << h.list_id.value_or("-") << "\n";
    out << indent << "list_unsubscribe: " << join(h.list_unsubscribe) << "\n";
    out << indent << "list_unsubscribe_post: " << h.list_unsubscribe_post.value_or("-") << "\n";
    out << indent << "authentication_results: " << join(h.authentication_results) << "\n";
    out << indent << "delivered_to: " << join(h.delivered_to) << "\n";
    std::vector<std::uint8_t> used(m.parts().size(), 0);
    for (const auto i : m.text_body()) {
        used[i] = 1;
        const Part& p = m.parts()[i];
        out << indent << "text body " << i << ": "
            << escape(text::normalize_part_text(p, m.decoded_text(p))) << "\n";
    }
    for (const auto i : m.html_body()) {
        used[i] = 1;
        out << indent << "html body " << i << ": " << escape(m.decoded_text(m.parts()[i])) << "\n";
    }
    for (const auto& leaf : message::part_ids(m)) {
        const Part& p = m.parts()[leaf.index];
        out << indent << "part " << leaf.id << ": " << kKindNames[static_cast<int>(p.kind)] << " "
            << (p.media_type.empty() ? "-" : p.media_type) << " "
            << (p.transfer_encoding.empty() ? "-" : p.transfer_encoding) << " "
            << m.decoded_length(p) << "\n";
        if (p.nested) dump(*p.nested, out, indent + "    ");
    }
    for (const auto& r : message::attachment_records(m, used, {}, {}, false)) {
        out << indent << "attachment " << r.info.part_id << ": " << r.info.mime_type << " "
            << r.info.filename.value_or("-") << " " << r.info.content_id.value_or("-") << " "
            << r.info.size << (r.info.attachment ? " attachment" : " inline") << "\n";
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Corpus, MatchesReviewedGoldenFiles) {
    const std::filesystem::path dir = FM_MIME_CORPUS;
    const bool update = std::getenv("FM_MIME_UPDATE_GOLDEN") != nullptr;
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".eml") continue;
        ++seen;
        const std::string raw = read_file(entry.path());
        const auto m = parse(raw);
        ASSERT_TRUE(m) << entry.path();
        std::ostringstream out;
        dump(*m, out, "");
        auto golden = entry.path();
        golden.replace_extension(".golden");
        if (update) {
            std::ofstream(golden, std::ios::binary) << out.str();
            continue;
        }
        EXPECT_EQ(out.str(), read_file(golden)) << entry.path().filename();
    }
    EXPECT_GE(seen, 10);
}

}  // namespace
}  // namespace fm::mime
