#include "imap/frame.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace fm::imap::wire::frame {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

class FrameTest : public ::testing::Test {
  protected:
    FrameResult feed(std::string_view bytes) {
        buffer_ += bytes;
        return find_frame(scan_, buffer_);
    }
    void consume(std::uint64_t n) { buffer_.erase(0, n); }
    FrameScan scan_{1 << 20, 0};
    std::string buffer_;
};

TEST_F(FrameTest, CompleteLineThenHalfOfTheNext) {
    EXPECT_EQ(feed("A1 OK done\r\n* 3 EXI"), FrameResult::complete(12));
    consume(12);
    EXPECT_EQ(find_frame(scan_, buffer_), FrameResult::need_more());
    EXPECT_EQ(feed("STS\r\n"), FrameResult::complete(12));
}

TEST_F(FrameTest, LiteralArrivesInPieces) {
    std::string head = "* 1 FETCH (BODY[] {5}\r\n";
    EXPECT_EQ(feed(head + "abc"), FrameResult::need_more());
    EXPECT_EQ(scan_.resume, head.size() + 5);           // just past the literal's end
    EXPECT_EQ(feed("\r\n"), FrameResult::need_more());  // CRLF inside the literal ends nothing
    EXPECT_EQ(feed(")\r\n"), FrameResult::complete(head.size() + 5 + 3));
    EXPECT_EQ(scan_.resume, 0u);
}

TEST_F(FrameTest, TwoLiteralsAndNonSynchronisingForm) {
    std::string f = "* 1 FETCH (BODY[1] {3+}\r\nx\ny BODY[2] {0}\r\n)\r\n";
    EXPECT_EQ(feed(f), FrameResult::complete(f.size()));
}

TEST_F(FrameTest, BracesThatAnnounceNothing) {
    for (std::string line :
         {"* OK {}\r\n", "* OK {+}\r\n", "* OK {x}\r\n", "* OK {5} more\r\n", "* OK 5}\r\n"}) {
        FrameScan scan{1 << 20, 0};
        EXPECT_EQ(find_frame(scan, line), FrameResult::complete(line.size())) << line;
    }
}

TEST_F(FrameTest, BareLfEndsALine) {
    EXPECT_EQ(feed("* 1 EXISTS\n"), FrameResult::complete(11));
}

TEST(FrameCap, LiteralEndingAtTheCapAndOnePast) {
    std::string head = "* 1 FETCH (BODY[] {10}\r\n";
    const std::uint64_t at_cap = head.size() + 10;  // last literal octet at cap - 1
    {
        FrameScan scan{at_cap, 0};
        std::string buf = head + std::string(10, 'x');
        EXPECT_EQ(find_frame(scan, buf), FrameResult::need_more());
        buf += ")\r\n";
        EXPECT_EQ(find_frame(scan, buf), FrameResult::exceeds(buf.size()));
    }
    {
        FrameScan scan{at_cap - 1, 0};
        EXPECT_EQ(find_frame(scan, head), FrameResult::exceeds(10));
    }
}

TEST(FrameCap, HugeAnnouncedCounts) {
    for (std::string count : {"18446744073709551615", "99999999999999999999999"}) {
        FrameScan scan{1 << 20, 0};
        EXPECT_EQ(find_frame(scan, "* 1 FETCH (BODY[] {" + count + "}\r\n"),
                  FrameResult::exceeds(kMax))
            << count;
    }
}

TEST(FrameCap, NoLineEndPastTheCap) {
    FrameScan scan{16, 0};
    EXPECT_EQ(find_frame(scan, std::string(16, 'x')), FrameResult::need_more());
    EXPECT_EQ(find_frame(scan, std::string(17, 'x')), FrameResult::exceeds(17));
    FrameScan line{16, 0};
    std::string l = std::string(15, 'x') + "\n";  // LF at index 15 = cap - 1
    EXPECT_EQ(find_frame(line, l), FrameResult::complete(16));
    FrameScan longer{16, 0};
    EXPECT_EQ(find_frame(longer, std::string(16, 'x') + "\n"), FrameResult::exceeds(17));
}

TEST(LiteralAnnouncement, Forms) {
    std::uint64_t n = 0;
    EXPECT_TRUE(literal_announcement("x {12}", n));
    EXPECT_EQ(n, 12u);
    EXPECT_TRUE(literal_announcement("~{3+}", n));
    EXPECT_EQ(n, 3u);
    EXPECT_FALSE(literal_announcement("{}", n));
    EXPECT_FALSE(literal_announcement("{+}", n));
    EXPECT_FALSE(literal_announcement("{1a}", n));
    EXPECT_FALSE(literal_announcement("}", n));
    EXPECT_FALSE(literal_announcement("", n));
}

}  // namespace
}  // namespace fm::imap::wire::frame
