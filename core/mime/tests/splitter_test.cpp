#include "mime/splitter.h"

#include <gtest/gtest.h>

#include "mime/extract.h"

namespace fm::mime {
namespace {

std::vector<std::string> split(std::string_view body, std::string_view boundary) {
    std::vector<std::string> out;
    const auto spans = split_multipart(body, boundary);
    if (!spans) return {"<none>"};
    for (const auto& s : *spans) out.emplace_back(body.substr(s.start, s.length));
    return out;
}

TEST(SplitMultipart, DelimitersAndLineBreaks) {
    struct Case {
        std::string_view body;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"pre\r\n--b\r\nA\r\n--b\r\nB\r\n--b--\r\nepilogue\r\n", {"A", "B"}},
        // Trailing blanks after the boundary still delimit; other text does not.
        {"--b  \t\r\nA\r\n--bx\r\nstill A\r\n--b--\r\n", {"A\r\n--bx\r\nstill A"}},
        // A part ending in CRLF CRLF keeps one CRLF.
        {"--b\r\nA\r\n\r\n--b--", {"A\r\n"}},
        // Without a closing delimiter the last part keeps its line break.
        {"--b\nA\n--b\nB\n", {"A", "B\n"}},
        // Bare LF line ends and a closing delimiter with trailing blanks.
        {"--b\nA\n--b-- \n", {"A"}},
        // An empty part between two delimiters.
        {"--b\r\n--b\r\nX\r\n--b--", {"", "X"}},
        {"no delimiter at all\r\n", {"<none>"}},
        {"", {"<none>"}},
        // A closing delimiter first ends the split with nothing before it.
        {"--b--\r\n--b\r\nA\r\n", {}},
        // The boundary must follow "--" directly.
        {"-b\r\n--b\r\nA", {"A"}},
        {"--b", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.body, "b"), c.parts) << c.body;
}

TEST(SplitMultipart, PartLimitBoundsRecords) {
    std::string body;
    for (std::size_t i = 0; i < kMaxPartsPerMultipart + 50; ++i) body += "--b\r\nx\r\n";
    const auto spans = split_multipart(body, "b");
    ASSERT_TRUE(spans);
    EXPECT_EQ(spans->size(), kMaxPartsPerMultipart);
}

TEST(HeaderBlock, EndsAtFirstEmptyLine) {
    struct Case {
        std::string_view entity, header, body;
    };
    const Case cases[] = {
        {"A: 1\r\n\r\nbody", "A: 1\r\n", "body"},
        {"A: 1\n\nbody\n\nmore", "A: 1\n", "body\n\nmore"},
        {"\r\nbody", "", "body"},
        {"A: 1\r\nB: 2", "A: 1\r\nB: 2", ""},
        // A line of only blanks is not the end of the header.
        {"A: 1\r\n \r\nB: 2\r\n\r\nx", "A: 1\r\n \r\nB: 2\r\n", "x"},
        // Without the blank line, the first line that is not a field starts the body.
        {"Content-Transfer-Encoding: base64\r\nSGVsbG8=\r\n", "Content-Transfer-Encoding: base64\r\n",
         "SGVsbG8=\r\n"},
        {"From: a@b\r\nSubject: s\r\nHello, this is the body.\r\n\r\nmore",
         "From: a@b\r\nSubject: s\r\n", "Hello, this is the body.\r\n\r\nmore"},
        {"plain text only\n", "", "plain text only\n"},
        {"A: 1\r\nnot: a\r\nword, then: colon\r\n", "A: 1\r\nnot: a\r\n",
         "word, then: colon\r\n"},
        // Still header: a continuation, blanks before the colon, an mbox line on top.
        {"A: 1\r\n\tx y\r\nB : 2\r\n\r\nz", "A: 1\r\n\tx y\r\nB : 2\r\n", "z"},
        {"From a@b Mon Jan  1 00:00:00 2024\nA: 1\n\nz", "From a@b Mon Jan  1 00:00:00 2024\nA: 1\n",
         "z"},
    };
    for (const auto& c : cases) {
        const auto hb = split_header_block(c.entity);
        EXPECT_EQ(hb.header, c.header) << c.entity;
        EXPECT_EQ(hb.body, c.body) << c.entity;
    }
}

TEST(PartHeaders, MediaTypeBoundaryAndEncoding) {
    struct Case {
        std::string_view header;
        std::string media, encoding;
        std::optional<std::string> boundary;
    };
    const Case cases[] = {
        {"Content-Type: Multipart/Mixed; boundary=\"AbC\"\r\n", "multipart/mixed", "", "AbC"},
        // Folded over two lines.
        {"Content-Type: multipart/alternative;\r\n\tboundary=xyz\r\n", "multipart/alternative", "",
         "xyz"},
        // A later non-empty boundary replaces an earlier one; empty ones are ignored.
        {"content-type: multipart/mixed; boundary=one; BOUNDARY=two; boundary=\"\"\r\n",
         "multipart/mixed", "", "two"},
        // Only the first Content-Type counts.
        {"Content-Type: text/plain\r\nContent-Type: multipart/mixed; boundary=b\r\n", "text/plain",
         "", std::nullopt},
        {"Content-Transfer-Encoding:  BASE64 \r\nContent-Transfer-Encoding: 7bit\r\n", "", "base64",
         std::nullopt},
        // A continuation before any field is dropped; a line without ":" is ignored.
        {" stray\r\nnonsense\r\nContent-Type: text/html\r\n", "text/html", "", std::nullopt},
        {"Content-Type: multipart/mixed; boundary=\"\"\r\n", "multipart/mixed", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto ph = extract::parse_part_headers(c.header);
        EXPECT_EQ(ph.media_type, c.media) << c.header;
        EXPECT_EQ(ph.transfer_encoding, c.encoding) << c.header;
        EXPECT_EQ(ph.boundary, c.boundary) << c.header;
    }
}

}  // namespace
}  // namespace fm::mime
