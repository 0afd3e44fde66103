#include "imap/transport.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <zlib.h>

#include "imap/session.h"

namespace fm::imap::transport {
namespace {

TEST(LoopbackHost, OnlyLoopbackNamesAndAddresses) {
    struct Case {
        std::string_view host;
        bool loopback;
    };
    constexpr Case cases[] = {
        {"localhost", true},
        {"LocalHost", true},
        {"127.0.0.1", true},
        {"127.200.1.9", true},
        {"::1", true},
        {"[::1]", true},
        {"[[::1]]", true},
        {"128.0.0.1", false},
        {"::2", false},
        {"localhost.", false},
        {"", false},
        {"imap.example.test", false},
        {"127.0.0.1.nip.io", false},
        {"::ffff:10.0.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(TlsClientConfig, ABadExtraRootFailsAsVerifierError) {
    std::vector<std::vector<std::uint8_t>> roots{{0x30, 0x03, 0x02, 0x01, 0x01}};
    auto r = tls_client_config(roots);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Tls);
    EXPECT_TRUE(r.error().display().starts_with("TLS error: verifier: ")) << r.error().display();
    EXPECT_TRUE(tls_client_config({}));
}

TEST(DeadlineAfter, NoTimeoutOrOverflowMeansNoDeadline) {
    EXPECT_FALSE(deadline_after(std::nullopt));
    EXPECT_FALSE(deadline_after(std::chrono::nanoseconds::max()));
    EXPECT_TRUE(deadline_after(std::chrono::seconds(30)));
}

std::string deflate_raw(std::string_view plain) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(plain.size() + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

class CompressedTransport : public ::testing::Test {
  protected:
    CompressedTransport() : t_(Stream(Tcp(io_)), kDefaultFrameCap) {}
    asio::io_context io_;
    Transport t_;
};

TEST_F(CompressedTransport, LargeExpansionFillsTheBufferAcrossSteps) {
    ASSERT_TRUE(t_.start_compression());
    std::string literal(300000, 'a');
    std::string plain = "* 1 FETCH (UID 1 BODY[] {300000}\r\n" + literal + ")\r\n";
    ASSERT_TRUE(t_.inflate_into_buffer(deflate_raw(plain)));
    EXPECT_EQ(t_.unconsumed(), plain.size());
}

// A read that ends where the output fills the buffer, before the sync-flush
// marker, is success, not "no progress"; the marker arrives with the next.
TEST_F(CompressedTransport, FullBufferWithTheMarkerInTheNextRead) {
    ASSERT_TRUE(t_.start_compression());
    std::string plain(kInitialBufferCapacity, 'q');
    std::string packed = deflate_raw(plain);
    ASSERT_TRUE(t_.inflate_into_buffer(std::string_view(packed).substr(0, packed.size() - 4)));
    ASSERT_TRUE(t_.inflate_into_buffer(std::string_view(packed).substr(packed.size() - 4)));
    EXPECT_EQ(t_.unconsumed(), plain.size());
}

TEST_F(CompressedTransport, BytesThatAreNoDeflateData) {
    ASSERT_TRUE(t_.start_compression());
    auto r = t_.inflate_into_buffer(std::string_view("\xff\xfe\xfd\xfc not deflate"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("inflate: ")) << r.error().text();
}

TEST_F(CompressedTransport, StartingTwiceWithNothingBufferedLeavesItEmpty) {
    ASSERT_TRUE(t_.start_compression());
    ASSERT_TRUE(t_.start_compression());
    EXPECT_EQ(t_.unconsumed(), 0u);
    ASSERT_TRUE(t_.inflate_into_buffer(deflate_raw("* OK\r\n")));
    EXPECT_EQ(t_.unconsumed(), 6u);
}

}  // namespace
}  // namespace fm::imap::transport
