// The corpus read by GMime as a reference parser (tests only), compared with
// our parse. Where the two differ by design the difference is listed below
// and checked as such, so a change on either side shows up:
// - the budget: we parse nested messages 3 levels deep, GMime all of them;
// - a multipart whose boundary never appears is one text part for us;
// - of two boundary parameters we take the later non-empty one, GMime the first;
// - "latin1"/"iso-8859-1" are windows-1252 for us (WHATWG labels);
// - a Base64-encoded message/rfc822 part stays opaque in GMime, we parse it;
// - of two From fields GMime reads the first, we the last.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "mime/message.h"

// GLib's type system keeps its one-time allocations for the life of the
// process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgmime-3.0\n";
}

namespace fm::mime {
namespace {

struct Leaf {
    std::string media;
    std::string bytes;
    friend bool operator==(const Leaf&, const Leaf&) = default;
    friend void PrintTo(const Leaf& l, std::ostream* os) {
        *os << l.media << " (" << l.bytes.size() << " bytes)";
    }
};

std::string gmime_bytes(GMimeObject* object) {
    GMimeDataWrapper* content =
        GMIME_IS_PART(object) ? g_mime_part_get_content(GMIME_PART(object)) : nullptr;
    if (!content) return {};
    GMimeStream* stream = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, stream);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    std::string out(reinterpret_cast<const char*>(array->data), array->len);
    g_object_unref(stream);
    return out;
}

void gmime_leaves(GMimeObject* object, std::vector<Leaf>& out) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* mp = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i)
            gmime_leaves(g_mime_multipart_get_part(mp, i), out);
        return;
    }
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    char* mime = g_mime_content_type_get_mime_type(ct);
    Leaf leaf{g_ascii_strdown(mime, -1), {}};
    g_free(mime);
    // Nested messages are compared by type only: GMime keeps a Base64 one
    // as an opaque part while we parse it.
    if (leaf.media != "message/rfc822") leaf.bytes = gmime_bytes(object);
    out.push_back(std::move(leaf));
}

struct Reference {
    std::vector<Leaf> leaves;
    std::string subject;
    std::string from;
};

Reference read_with_gmime(const std::string& raw) {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    Reference ref;
    if (message) {
        gmime_leaves(g_mime_message_get_mime_part(message), ref.leaves);
        if (const char* s = g_mime_message_get_subject(message)) ref.subject = s;
        InternetAddressList* from = g_mime_message_get_from(message);
        if (from && internet_address_list_length(from) > 0) {
            InternetAddress* a = internet_address_list_get_address(from, 0);
            if (INTERNET_ADDRESS_IS_MAILBOX(a))
                ref.from = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
        }
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return ref;
}

Reference read_with_ours(const std::string& raw) {
    Reference ref;
    const auto m = parse(raw);
    if (!m) return ref;
    for (const auto& leaf : message::part_ids(*m)) {
        const Part& p = m->parts()[leaf.index];
        Leaf l{p.media_type.empty() ? "text/plain" : p.media_type, {}};
        if (l.media != "message/rfc822") l.bytes = m->decoded_bytes(p);
        ref.leaves.push_back(std::move(l));
    }
    const auto h = message::read_headers(*m);
    ref.subject = h.subject.value_or("");
    if (!h.from.empty()) ref.from = h.from.front().address;
    return ref;
}

TEST(GmimeReference, CorpusAgreesOrDiffersAsListed) {
    const std::filesystem::path dir = FM_MIME_CORPUS;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".eml") continue;
        const std::string name = entry.path().stem().string();
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const Reference theirs = read_with_gmime(s.str());
        const Reference ours = read_with_ours(s.str());
        if (name == "broken_boundaries") {
            EXPECT_TRUE(theirs.leaves.empty());
            ASSERT_EQ(ours.leaves.size(), 1u);
        } else if (name == "duplicate_boundary") {
            ASSERT_EQ(ours.leaves.size(), 2u);
            EXPECT_NE(ours.leaves, theirs.leaves) << name;
        } else {
            EXPECT_EQ(ours.leaves, theirs.leaves) << name;
        }
        EXPECT_EQ(ours.subject, theirs.subject) << name;
        if (name == "two_from_fields") {
            EXPECT_EQ(ours.from, "second@example.com");
            EXPECT_EQ(theirs.from, "first@example.com");
        } else {
            EXPECT_EQ(ours.from, theirs.from) << name;
        }
    }
}

}  // namespace
}  // namespace fm::mime
