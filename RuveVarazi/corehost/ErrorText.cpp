#include "corehost/ErrorText.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <limits>

#include "platform/Localized.h"

namespace fm::ui {

namespace {

constexpr const char* kInternalKey = "error.internal";
constexpr const char* kDraftChangedKey = "compose.error.draft_changed";

// Times far outside any calendar the user reads are shown at the nearest end
// of the years 1 to 9999.
constexpr std::int64_t kFirstShownSecond = -62135596800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t kLastShownSecond = 253402300799;   // 9999-12-31T23:59:59Z

QString lookupDefault(const char* key) { return localized(key); }

// The text of a key, or none when the tables only answer the key itself.
std::optional<QString> textFor(const TextLookup& lookup, const std::string& key) {
    QString text = lookup(key.c_str());
    if (text == QString::fromStdString(key)) return std::nullopt;
    return text;
}

}  // namespace

QString formattedArgument(const ffi::ErrorParamValue& value) {
    return std::visit(
        [](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ffi::ErrorParamValue::Text>) {
                return QString::fromStdString(v.value);
            } else if constexpr (std::is_same_v<T, ffi::ErrorParamValue::Int>) {
                return Localized::groupedNumber(v.value);
            } else if constexpr (std::is_same_v<T, ffi::ErrorParamValue::Time>) {
                const std::int64_t seconds = std::clamp(v.seconds, kFirstShownSecond, kLastShownSecond);
                const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
                return Localized::abbreviatedDate(local.date()) + ", " + Localized::shortTime(local.time());
            } else {
                constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
                return Localized::byteCount(static_cast<qint64>(std::min(v.count, kMax)));
            }
        },
        value.value);
}

QString userMessage(const ffi::FfiError& error, const TextLookup& lookup) {
    const auto internal = [&] { return lookup(kInternalKey); };
    auto text = textFor(lookup, error.key);
    if (!text) return internal();
    QString filled = std::move(*text);
    for (const auto& param : error.params) {
        const QString placeholder = "{" + QString::fromStdString(param.name) + "}";
        if (!filled.contains(placeholder)) continue;
        filled.replace(placeholder, formattedArgument(param.value), Qt::CaseSensitive);
    }
    if (!filled.contains(u'{')) return filled;
    if (auto plain = textFor(lookup, error.key + ".plain")) return *plain;
    return internal();
}

QString userMessage(const ffi::FfiError& error) { return userMessage(error, lookupDefault); }

QString userMessage(const AppError& error) {
    if (const auto* core = std::get_if<ffi::FfiError>(&error)) return userMessage(*core);
    if (std::holds_alternative<DraftChangedError>(error)) return localized(kDraftChangedKey);
    return localized(kInternalKey);
}

std::optional<ffi::ErrorParamValue> argument(const ffi::FfiError& error, std::string_view name) {
    for (const auto& param : error.params) {
        if (param.name == name) return param.value;
    }
    return std::nullopt;
}

ffi::FfiError errorForCode(ErrorCode code) {
    return ffi::FfiError{code, ffi::error_key(code), {}, ""};
}

}  // namespace fm::ui
