#include "ffi/free_functions.h"

#include <array>
#include <string_view>

namespace fm::ffi {
namespace {

constexpr std::array<std::string_view, 53> kGenericLocalParts = {
    "noreply",       "donotreply", "reply",        "info",          "mail",
    "email",         "newsletter", "newsletters",  "news",          "support",
    "service",       "hello",      "hallo",        "kontakt",       "contact",
    "office",        "team",       "admin",        "billing",       "invoice",
    "invoices",      "rechnung",   "rechnungen",   "notification",  "notifications",
    "notify",        "alerts",     "alert",        "bounce",        "bounces",
    "mailerdaemon",  "postmaster", "sales",        "account",       "accounts",
    "security",      "updates",    "update",       "marketing",     "store",
    "shop",          "orders",     "order",        "help",          "feedback",
    "webmaster",     "system",     "automated",    "auto",          "kundenservice",
    "servicedesk",   "shares",     "calendar",
};

constexpr std::string_view kXhtmlTransitionalDoctype =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";

}  // namespace

std::vector<std::string> generic_local_parts() {
    return {kGenericLocalParts.begin(), kGenericLocalParts.end()};
}

Result<std::string> doctype_for_mode(FfiDocumentMode mode) {
    switch (mode) {
        case FfiDocumentMode::Quirks:
            return std::string();
        case FfiDocumentMode::LimitedQuirks:
            return std::string(kXhtmlTransitionalDoctype);
        case FfiDocumentMode::NoQuirks:
            return std::string("<!DOCTYPE html>");
    }
    return std::unexpected(argument_error(
        "mode", invalid_enum_value("FfiDocumentMode", static_cast<std::int64_t>(mode) + 1)));
}

}  // namespace fm::ffi
