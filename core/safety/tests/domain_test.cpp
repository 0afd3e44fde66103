#include "safety/domain.h"

#include <gtest/gtest.h>

namespace fm::safety::domain {
namespace {

TEST(RegistrableDomain, Table) {
    struct Case {
        std::string_view host;
        std::optional<std::string_view> registrable;
    };
    const Case cases[] = {
        {"mail.example.com", "example.com"},
        {"  Mail.Example.COM.. ", "example.com"},
        {"a.b.example.co.uk", "example.co.uk"},
        {"example.co.uk", "example.co.uk"},
        {"co.uk", "co.uk"},  // a public suffix is its own domain
        {"com", "com"},
        {"localhost", "localhost"},
        {"x.unknowntld", "x.unknowntld"},  // no rule: the last label is the suffix
        {"b\xc3\xbc" "cher.example.de", "example.de"},
        {"sub.b\xc3\xbc" "cher.de", "xn--bcher-kva.de"},
        {"_dmarc.example.org", "example.org"},
        {"-x-.example.org", "example.org"},
        {"", std::nullopt},
        {" . ", std::nullopt},
        {"...", std::nullopt},
        {"192.168.1.1", std::nullopt},
        {"::1", std::nullopt},
        {"[::1]", std::nullopt},
        {"a..b", std::nullopt},
        {"bad host.com", std::nullopt},
        {"a@b.com", std::nullopt},
        {std::string_view("a\0b.com", 7), std::nullopt},
        {"\xff.com", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = registrable_domain(c.host);
        if (c.registrable) {
            ASSERT_TRUE(r) << c.host;
            EXPECT_EQ(*r, *c.registrable) << c.host;
        } else {
            EXPECT_FALSE(r) << c.host << " -> " << r.value_or("");
        }
    }
    EXPECT_FALSE(registrable_domain(std::string(64, 'a') + ".com"));
    EXPECT_TRUE(registrable_domain(std::string(63, 'a') + ".com"));
    std::string long_host;
    while (long_host.size() < 250) long_host += "abcdefghi.";
    EXPECT_TRUE(registrable_domain(long_host + "com"));  // 253 bytes
    long_host += "a";
    EXPECT_FALSE(registrable_domain(long_host + "com"));
}

}  // namespace
}  // namespace fm::safety::domain
