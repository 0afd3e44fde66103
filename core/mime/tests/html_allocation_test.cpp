// Functions that usually change nothing must not allocate then: this binary
// counts every operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "mime/html.h"

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace fm::mime::html {
namespace {

TEST(HtmlAllocation, UnchangedInputIsBorrowedWithoutAllocating) {
    const std::string html = "<html><body><p>" + std::string(100000, 'x') +
                             "</p><img src=\"https://example.test/a.png\"></body></html>";
    const std::string text = "plain text without references, longer than fifteen bytes";
    const InlinePart parts[] = {{"logo@x", "image/png", "\x89PNG\r\n\x1a\n"}};
    const std::size_t before = g_allocations.load();
    const MaybeRewritten a = inline_cid_images(html, parts);
    const MaybeRewritten b = decode_entities(text);
    const MaybeRewritten c = decode_entities("short");
    const std::size_t used = g_allocations.load() - before;
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(a.view().data(), html.data());
    EXPECT_EQ(b.view().data(), text.data());
    EXPECT_FALSE(c.changed());
}

}  // namespace
}  // namespace fm::mime::html
