#include <algorithm>
#include <cstring>

#include "mime/scan.h"

namespace fm::mime::scan {
namespace {

bool is_foreign_root(std::string_view name) {
    return name == "svg" || name == "math" || name == "select";
}

// Records where the CDATA section opened at `s` ends, remembering the last
// search so that re-read regions do not search the same tail again.
void note_cdata_end(PrescanState& st, std::uint64_t s, CdataEnds& cdata_ends) {
    if (s >= st.cache_from && !st.cache_found) return;
    if (s >= st.cache_from && st.cache_found && s + 3 <= st.cache_end) {
        cdata_ends.push_back(st.cache_end);
        return;
    }
    const std::string_view in = st.input;
    const std::size_t at = s <= in.size() ? in.find("]]>", s) : std::string_view::npos;
    st.cache_from = s;
    st.cache_found = at != std::string_view::npos;
    if (st.cache_found) {
        st.cache_end = at + 3;
        cdata_ends.push_back(st.cache_end);
    }
}

}  // namespace

bool prescan(PrescanState& st, std::uint64_t start, bool bounded, std::uint64_t region_end,
             unsigned depth, CdataEnds& cdata_ends) {
    const std::uint64_t n = st.input.size();
    const std::uint64_t scan_end = bounded ? std::min(region_end, n) : n;
    MarkupLexer lx(st.input, true);
    lx.pos = start;
    lx.limit = scan_end;
    std::uint64_t last = start;  // end of the latest token that was not text
    for (;;) {
        const std::uint64_t before = lx.pos;
        const LexToken t = lx.next_token();
        if (t.kind == LexKind::Text) continue;
        while (!cdata_ends.empty() && cdata_ends.front() <= before) {
            const std::uint64_t end = cdata_ends.front();
            cdata_ends.pop_front();
            if (end < last) return false;  // the section ended inside a tag, comment or raw text
        }
        if (bounded) {
            if (last <= region_end && region_end <= before) return true;
            if (before > region_end) return false;
        }
        switch (t.kind) {
            case LexKind::StartTag: {
                const std::uint64_t tags_before = st.tags;
                ++st.start_tags;
                ++st.tags;
                const std::string_view name = lx.name();
                if (is_foreign_root(name)) st.foreign = true;
                const std::uint8_t kind = raw_text_kind(name);
                if (kind == kModeData) {
                    last = lx.pos;
                    continue;
                }
                std::array<char, kMaxLexedNameBytes> end_name{};
                std::memcpy(end_name.data(), name.data(), name.size());
                const std::uint64_t content_start = lx.pos;
                lx.mode = kind;
                lx.raw_end_name = std::string_view(end_name.data(), name.size());
                LexToken r = lx.next_token();
                while (r.kind == LexKind::Text) r = lx.next_token();
                bool closed = false;
                if (r.kind == LexKind::EndTag) {
                    st.tags = tags_before + 2;
                    last = lx.pos;
                    closed = true;
                } else if (r.kind == LexKind::TooManyAttributes) {
                    return false;
                } else if (bounded) {
                    return false;  // the raw text runs past the region
                }
                if (st.foreign) {
                    // An HTML parser reads this content as markup in foreign
                    // content: read it so too.
                    if (depth > kMaxPrescanDepth) return false;
                    CdataEnds inner;
                    if (!prescan(st, content_start, closed, last, depth + 1, inner)) return false;
                    cdata_ends.append(inner);
                }
                if (closed) continue;
                for (std::size_t i = 0; i < cdata_ends.size(); ++i)
                    if (cdata_ends[i] < scan_end) return false;
                return true;
            }
            case LexKind::EndTag:
                ++st.tags;
                last = lx.pos;
                continue;
            case LexKind::Other:
                if (st.foreign && lx.cdata) note_cdata_end(st, lx.cdata_start, cdata_ends);
                last = lx.pos;
                continue;
            case LexKind::End:
                return !bounded;
            case LexKind::TooManyAttributes:
            case LexKind::Text:
                return false;
        }
    }
}

PrescanResult prescan(std::string_view html) {
    PrescanState st(html);
    CdataEnds cdata_ends;
    PrescanResult r;
    r.verdict = prescan(st, 0, false, 0, 0, cdata_ends);
    r.start_tags = st.start_tags;
    r.tags = st.tags;
    return r;
}

}  // namespace fm::mime::scan
