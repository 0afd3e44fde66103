#include "ffi/free_functions.h"

#include <gtest/gtest.h>

#include <set>

namespace fm::ffi {
namespace {

TEST(FreeFunctions, GenericLocalPartsAreTheFixedList) {
    const auto parts = generic_local_parts();
    ASSERT_EQ(parts.size(), 53u);
    EXPECT_EQ(parts.front(), "noreply");
    EXPECT_EQ(parts[22], "rechnungen");
    EXPECT_EQ(parts[30], "mailerdaemon");
    EXPECT_EQ(parts.back(), "calendar");
    EXPECT_EQ(std::set<std::string>(parts.begin(), parts.end()).size(), parts.size());
}

TEST(FreeFunctions, DoctypeForEachDocumentMode) {
    EXPECT_EQ(doctype_for_mode(FfiDocumentMode::Quirks), Result<std::string>(""));
    EXPECT_EQ(doctype_for_mode(FfiDocumentMode::NoQuirks), Result<std::string>("<!DOCTYPE html>"));
    auto limited = doctype_for_mode(FfiDocumentMode::LimitedQuirks);
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(limited->size(), 121u);
    EXPECT_TRUE(limited->starts_with(
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"http://www.w3.org/"));
    EXPECT_TRUE(limited->ends_with("xhtml1-transitional.dtd\">"));

    auto outside = doctype_for_mode(static_cast<FfiDocumentMode>(3));
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error().detail,
              "Failed to convert arg 'mode':\nInvalid FfiDocumentMode enum value: 4");
}

}  // namespace
}  // namespace fm::ffi
