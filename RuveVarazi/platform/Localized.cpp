#include "platform/Localized.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/Log.h"

namespace fm::ui {

namespace {

struct Tables {
    std::vector<QVariantMap> chain;  // preferred language first, English last
};

std::shared_mutex tablesMutex;
std::shared_ptr<const Tables> current;

QVariantMap loadTable(const QString& language) {
    QFile file(":/strings/" + language + ".json");
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) {
        Log("platform").error("strings table %{public}s is not a JSON object", language);
        return {};
    }
    QVariantMap out;
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.value().isString()) out.insert(it.key(), it.value().toString());
    }
    return out;
}

std::shared_ptr<const Tables> build(const QStringList& languages) {
    auto t = std::make_shared<Tables>();
    QStringList tried;
    for (const QString& lang : languages) {
        // "de-AT" tries "de-AT" and then "de".
        for (const QString& candidate : {lang, lang.section('-', 0, 0)}) {
            if (candidate.isEmpty() || candidate == "en" || tried.contains(candidate)) continue;
            tried.push_back(candidate);
            QVariantMap table = loadTable(candidate);
            if (!table.isEmpty()) t->chain.push_back(std::move(table));
        }
    }
    t->chain.push_back(loadTable("en"));
    return t;
}

std::shared_ptr<const Tables> tables() {
    {
        std::shared_lock lock(tablesMutex);
        if (current) return current;
    }
    std::unique_lock lock(tablesMutex);
    if (!current) current = build(QLocale().uiLanguages());
    return current;
}

QString lookup(const char* key) {
    const QString k = QString::fromUtf8(key);
    for (const auto& table : tables()->chain) {
        auto it = table.constFind(k);
        if (it != table.constEnd()) return it->toString();
    }
    return k;
}

// One parsed specifier at [start, end) of the pattern.
struct Parsed {
    qsizetype start = 0, end = 0;
    int position = -1;  // explicit "n$", from 0
    char kind = '@';
    int precision = -1;
};

// Parses the specifier that starts at pattern[i] == '%'; none when it is
// not one we fill.
std::optional<Parsed> parseAt(const QString& p, qsizetype i) {
    Parsed s;
    s.start = i;
    qsizetype j = i + 1;
    qsizetype digitsEnd = j;
    while (digitsEnd < p.size() && p[digitsEnd].isDigit()) ++digitsEnd;
    if (digitsEnd > j && digitsEnd < p.size() && p[digitsEnd] == '$') {
        bool ok = false;
        const int n = p.mid(j, digitsEnd - j).toInt(&ok);
        if (!ok || n < 1 || n > 99) return std::nullopt;
        s.position = n - 1;
        j = digitsEnd + 1;
    }
    if (j < p.size() && p[j] == '.') {
        qsizetype k = j + 1;
        while (k < p.size() && p[k].isDigit()) ++k;
        if (k == j + 1) return std::nullopt;
        s.precision = std::min(p.mid(j + 1, k - j - 1).toInt(), 20);
        j = k;
    }
    while (j < p.size() && (p[j] == 'l' || p[j] == 'q' || p[j] == 'z' || p[j] == 'h')) ++j;
    if (j >= p.size()) return std::nullopt;
    const QChar c = p[j];
    if (c == '@' || c == 's') s.kind = '@';
    else if (c == 'd' || c == 'i' || c == 'u') s.kind = 'd';
    else if (c == 'f' || c == 'g' || c == 'e') s.kind = 'f';
    else return std::nullopt;
    s.end = j + 1;
    return s;
}

QString render(const Parsed& s, const QVariant& arg) {
    const QLocale locale;
    switch (s.kind) {
        case 'd': {
            bool ok = false;
            const qlonglong v = arg.toLongLong(&ok);
            return ok ? locale.toString(v) : arg.toString();
        }
        case 'f': {
            bool ok = false;
            const double v = arg.toDouble(&ok);
            return ok ? locale.toString(v, 'f', s.precision < 0 ? 6 : s.precision) : arg.toString();
        }
        default: return arg.toString();
    }
}

QString fromIcu(const icu::UnicodeString& u) {
    return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

icu::UnicodeString toIcu(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<int32_t>(s.size()));
}

icu::Locale icuLocale() { return icu::Locale(QLocale().name().toUtf8().constData()); }

}  // namespace

QString localized(const char* key) { return lookup(key); }

QString localizedFormat(const char* key, std::initializer_list<QVariant> args) {
    return Localized::fill(lookup(key), QVariantList(args));
}

QString Localized::fill(const QString& pattern, const QVariantList& args) {
    QString out;
    out.reserve(pattern.size() + 16);
    int sequential = 0;
    for (qsizetype i = 0; i < pattern.size();) {
        if (pattern[i] != '%') {
            out += pattern[i++];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        const auto s = parseAt(pattern, i);
        if (!s) {
            out += pattern[i++];
            continue;
        }
        const int index = s->position >= 0 ? s->position : sequential++;
        if (index < args.size()) out += render(*s, args[index]);
        else out += pattern.mid(s->start, s->end - s->start);
        i = s->end;
    }
    return out;
}

std::vector<Localized::Specifier> Localized::specifiers(const QString& pattern) {
    std::vector<Specifier> out;
    int sequential = 0;
    for (qsizetype i = 0; i < pattern.size();) {
        if (pattern[i] != '%') {
            ++i;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            i += 2;
            continue;
        }
        const auto s = parseAt(pattern, i);
        if (!s) {
            ++i;
            continue;
        }
        out.push_back({s->position >= 0 ? s->position : sequential++, s->kind});
        i = s->end;
    }
    std::sort(out.begin(), out.end());
    return out;
}

void Localized::setLanguages(const QStringList& languages) {
    auto t = build(languages);
    std::unique_lock lock(tablesMutex);
    current = std::move(t);
}

QVariantMap Localized::englishTable() { return loadTable("en"); }

QString Localized::groupedNumber(qint64 value) { return QLocale().toString(value); }

QString Localized::abbreviatedDate(const QDate& date) {
    // The locale's long date without the weekday and with the short month name.
    QString format = QLocale().dateFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("dddd[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return QLocale().toString(date, format.trimmed());
}

QString Localized::shortTime(const QTime& time) { return QLocale().toString(time, QLocale::ShortFormat); }

QString Localized::relativeDate(const QDateTime& target, const QDateTime& now) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icuLocale(), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return QLocale().toString(target, QLocale::ShortFormat);
    const qint64 seconds = now.secsTo(target);
    const qint64 magnitude = seconds < 0 ? -seconds : seconds;
    double offset = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    if (magnitude < 60) {
        offset = static_cast<double>(seconds);
    } else if (magnitude < 3600) {
        offset = static_cast<double>(seconds / 60), unit = UDAT_REL_UNIT_MINUTE;
    } else if (magnitude < 86400) {
        offset = static_cast<double>(seconds / 3600), unit = UDAT_REL_UNIT_HOUR;
    } else {
        // Whole days between the calendar dates, so last evening is "yesterday".
        const qint64 days = now.date().daysTo(target.date());
        const qint64 d = days < 0 ? -days : days;
        if (d < 7) offset = static_cast<double>(days), unit = UDAT_REL_UNIT_DAY;
        else if (d < 31) offset = static_cast<double>(days / 7), unit = UDAT_REL_UNIT_WEEK;
        else if (d < 365) offset = static_cast<double>(days / 30), unit = UDAT_REL_UNIT_MONTH;
        else offset = static_cast<double>(days / 365), unit = UDAT_REL_UNIT_YEAR;
    }
    icu::UnicodeString result;
    formatter.format(offset, unit, result, status);
    if (U_FAILURE(status)) return QLocale().toString(target, QLocale::ShortFormat);
    return fromIcu(result);
}

QString Localized::list(const QStringList& items) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(icuLocale(), status));
    if (U_FAILURE(status) || !formatter) return items.join(", ");
    std::vector<icu::UnicodeString> parts;
    parts.reserve(static_cast<std::size_t>(items.size()));
    for (const auto& s : items) parts.push_back(toIcu(s));
    icu::UnicodeString result;
    formatter->format(parts.data(), static_cast<int32_t>(parts.size()), result, status);
    if (U_FAILURE(status)) return items.join(", ");
    return fromIcu(result);
}

QString Localized::byteCount(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

}  // namespace fm::ui
