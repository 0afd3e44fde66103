#include "acknowledgements/Acknowledgements.h"

#include <QFile>
#include <QLocale>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace fm::ui {
namespace {

using Json = nlohmann::json;

std::mutex gPathMutex;
QString gResourcePath;  // empty: the compiled-in resource

icu::UnicodeString toIcu(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()),
                              static_cast<int32_t>(s.size()));
}

const Json& required(const Json& object, const char* key, Json::value_t type, const char* where) {
    const auto it = object.find(key);
    if (it == object.end())
        throw Acknowledgements::DecodeError(std::string(where) + ": key \"" + key + "\" missing");
    const bool ok = it->type() == type || (type == Json::value_t::number_integer &&
                                           it->type() == Json::value_t::number_unsigned);
    if (!ok)
        throw Acknowledgements::DecodeError(std::string(where) + ": key \"" + key +
                                            "\" has the wrong type");
    return *it;
}

QString qstr(const Json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}

// Plain Unicode order: code points, not UTF-16 units.
bool codePointLess(const QString& a, const QString& b) {
    const auto n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y) continue;
        // Surrogates (code points above U+FFFF) sort after U+E000…U+FFFF.
        const auto key = [](char16_t c) {
            return c >= 0xD800 && c <= 0xDFFF ? c + 0x2000 : (c >= 0xE000 ? c - 0x800 : c);
        };
        return key(x) < key(y);
    }
    return a.size() < b.size();
}

QString nfc(const QString& s) {
    return s.normalized(QString::NormalizationForm_C);
}

icu::Locale currentLocale() {
    return icu::Locale(QLocale().name().toStdString().c_str());
}

bool isHorizontalSpace(char32_t c) {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

QStringView trimHorizontal(QStringView line) {
    qsizetype start = 0, end = line.size();
    while (start < end && isHorizontalSpace(line[start].unicode())) ++start;
    while (end > start && isHorizontalSpace(line[end - 1].unicode())) --end;
    return line.sliced(start, end - start);
}

qsizetype indentation(QStringView line) {
    qsizetype n = 0;
    while (n < line.size() && (line[n] == u' ' || line[n] == u'\t')) ++n;
    return n;
}

// Whether `s` has at least `minimum` user-perceived characters.
bool hasAtLeastCharacters(QStringView s, int minimum, icu::BreakIterator* characters) {
    if (s.size() < minimum) return false;  // a character is at least one unit
    bool ascii = true;
    for (const QChar c : s) {
        if (c.unicode() >= 0x7F || c.unicode() < 0x20) {
            ascii = false;
            break;
        }
    }
    if (ascii) return true;  // printable ASCII: one character per unit
    if (characters == nullptr) return s.size() >= minimum;
    const icu::UnicodeString text(false, reinterpret_cast<const UChar*>(s.utf16()),
                                  static_cast<int32_t>(s.size()));
    characters->setText(text);
    int count = 0;
    for (int32_t p = characters->next(); p != icu::BreakIterator::DONE; p = characters->next()) {
        if (++count >= minimum) return true;
    }
    return false;
}

bool beginsWithNumberedMarker(QStringView s) {
    qsizetype i = 0;
    while (i < s.size()) {
        char32_t c = s[i].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(s[i], s[i + 1]);
            width = 2;
        }
        if (u_getNumericValue(static_cast<UChar32>(c)) == U_NO_NUMERIC_VALUE) break;
        i += width;
    }
    return i > 0 && i < s.size() && (s[i] == u'.' || s[i] == u')');
}

bool joins(QStringView previous, QStringView line, icu::BreakIterator* characters) {
    static constexpr std::u16string_view kPrefixes[] = {
        u"*", u"-", u"•", u"(", u"//", u"#", u"=", u"Copyright", u"copyright", u"©"};
    const QStringView p = trimHorizontal(previous);
    const QStringView l = trimHorizontal(line);
    if (l.isEmpty() || p.endsWith(u':')) return false;
    if (indentation(line) < indentation(previous)) return false;
    for (const auto prefix : kPrefixes) {
        if (l.startsWith(QStringView(prefix.data(), static_cast<qsizetype>(prefix.size()))))
            return false;
    }
    if (beginsWithNumberedMarker(l)) return false;
    return hasAtLeastCharacters(p, 40, characters);
}

}  // namespace

Acknowledgements::LoadError Acknowledgements::LoadError::badTextIndex(QString package,
                                                                      std::int64_t index) {
    LoadError e;
    e.kind_ = Kind::badTextIndex;
    e.package_ = std::move(package);
    e.index_ = index;
    return e;
}

Acknowledgements::LoadError Acknowledgements::LoadError::unknownLicense(QString package,
                                                                        QString license) {
    LoadError e;
    e.kind_ = Kind::unknownLicense;
    e.package_ = std::move(package);
    e.license_ = std::move(license);
    return e;
}

Acknowledgements::LoadError Acknowledgements::LoadError::resourceMissing() {
    return LoadError{};
}

const char* Acknowledgements::LoadError::what() const noexcept {
    switch (kind_) {
        case Kind::badTextIndex:
            return "acknowledgements: text index out of range";
        case Kind::unknownLicense:
            return "acknowledgements: unknown licence";
        case Kind::resourceMissing:
            break;
    }
    return "acknowledgements: resource missing";
}

Acknowledgements::Acknowledgements(const QByteArray& data) {
    Json root;
    try {
        // The parser is iterative, so deep nesting cannot exhaust the stack;
        // ill-formed UTF-8 in a string is a parse error.
        root = Json::parse(data.constBegin(), data.constEnd());
    } catch (const Json::exception& e) {
        throw DecodeError(e.what());
    }
    if (!root.is_object()) throw DecodeError("acknowledgements: the document is not an object");
    const Json& licenses = required(root, "licenses", Json::value_t::object, "top level");
    const Json& packages = required(root, "packages", Json::value_t::array, "top level");
    const Json& texts = required(root, "texts", Json::value_t::array, "top level");

    for (const auto& [key, value] : licenses.items()) {
        if (!value.is_string())
            throw DecodeError("licenses: value of \"" + key + "\" is not a string");
        licenses_.insert(QString::fromStdString(key), qstr(value));
    }
    std::vector<QString> allTexts;
    allTexts.reserve(texts.size());
    for (const Json& t : texts) {
        if (!t.is_string()) throw DecodeError("texts: an entry is not a string");
        allTexts.push_back(qstr(t));
    }
    // The decoder checks every entry's shape before any is validated.
    for (const Json& entry : packages) {
        if (!entry.is_object()) throw DecodeError("packages: an entry is not an object");
        required(entry, "name", Json::value_t::string, "package");
        required(entry, "version", Json::value_t::string, "package");
        required(entry, "declared", Json::value_t::string, "package");
        required(entry, "license", Json::value_t::string, "package");
        required(entry, "url", Json::value_t::string, "package");
        for (const Json& index : required(entry, "texts", Json::value_t::array, "package")) {
            if (!index.is_number_integer())
                throw DecodeError("package: a text index is not an integer");
        }
    }

    packages_.reserve(packages.size());
    for (const Json& entry : packages) {
        Package p;
        p.name = qstr(entry["name"]);
        p.version = qstr(entry["version"]);
        p.declared = qstr(entry["declared"]);
        p.licenses = qstr(entry["license"]).split(QStringLiteral(" AND "));
        for (const QString& license : std::as_const(p.licenses)) {
            if (licenses_.isEmpty() || !licenses_.contains(license))
                throw LoadError::unknownLicense(p.name, license);
        }
        for (const Json& index : entry["texts"]) {
            // Unsigned values beyond the signed range are out of range too.
            const bool isUnsigned = index.is_number_unsigned();
            const std::int64_t i =
                isUnsigned && index.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                    ? INT64_MAX
                    : index.get<std::int64_t>();
            if (i < 0 || static_cast<std::uint64_t>(i) >= allTexts.size())
                throw LoadError::badTextIndex(p.name, i);
            p.texts.append(allTexts[static_cast<std::size_t>(i)]);
        }
        // QUrl lower-cases the scheme; the rule is about the scheme as written.
        const QString rawUrl = qstr(entry["url"]);
        const QUrl url(rawUrl, QUrl::StrictMode);
        if (url.isValid() && rawUrl.startsWith(QLatin1String("https:"))) p.url = url;
        packages_.push_back(std::move(p));
    }
}

void Acknowledgements::setResourcePathForTesting(const QString& path) {
    std::lock_guard lock(gPathMutex);
    gResourcePath = path;
}

Acknowledgements Acknowledgements::loadResource() {
    QString path;
    {
        std::lock_guard lock(gPathMutex);
        path = gResourcePath.isEmpty() ? QString::fromLatin1(kResourcePath) : gResourcePath;
    }
    QFile file(path);
    if (!file.exists()) throw LoadError::resourceMissing();
    if (!file.open(QIODevice::ReadOnly)) throw ReadError(file.errorString().toStdString());
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) throw ReadError(file.errorString().toStdString());
    return Acknowledgements(data);
}

QString Acknowledgements::licenseTitle(const QStringList& licenses) const {
    QStringList names;
    names.reserve(licenses.size());
    for (const QString& id : licenses) names.append(licenses_.value(id, id));
    return names.join(QStringLiteral(" + "));
}

std::vector<Acknowledgements::Group> Acknowledgements::groups(const QString& query) const {
    const QString trimmed = query.trimmed();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = currentLocale();

    std::vector<const Package*> taken;
    taken.reserve(packages_.size());
    if (trimmed.isEmpty()) {
        for (const Package& p : packages_) taken.push_back(&p);
    } else {
        std::unique_ptr<icu::Collator> base(icu::Collator::createInstance(locale, status));
        auto* collator = dynamic_cast<icu::RuleBasedCollator*>(base.get());
        std::unique_ptr<icu::StringSearch> search;
        if (U_SUCCESS(status) && collator != nullptr) {
            collator->setStrength(icu::Collator::PRIMARY);
            const icu::UnicodeString placeholder(u" ");
            search = std::make_unique<icu::StringSearch>(toIcu(trimmed), placeholder, collator,
                                                         nullptr, status);
            if (U_FAILURE(status)) search.reset();
        }
        const auto contains = [&](const QString& text) {
            if (text.isEmpty()) return false;
            if (!search) return text.contains(trimmed, Qt::CaseInsensitive);
            UErrorCode s = U_ZERO_ERROR;
            // The search keeps a reference to its text.
            const icu::UnicodeString haystack = toIcu(text);
            search->setText(haystack, s);
            if (U_FAILURE(s)) return false;
            search->reset();
            const int32_t at = search->first(s);
            return U_SUCCESS(s) && at != USEARCH_DONE;
        };
        for (const Package& p : packages_) {
            if (contains(p.name) || contains(p.declared) || contains(licenseTitle(p.licenses)))
                taken.push_back(&p);
        }
    }

    // Group by licence list in order of first appearance.
    std::vector<Group> result;
    std::map<QStringList, std::size_t> index;
    for (const Package* p : taken) {
        auto [it, inserted] = index.try_emplace(p->licenses, result.size());
        if (inserted) result.push_back(Group{p->licenses, licenseTitle(p->licenses), {}});
        result[it->second].packages.push_back(*p);
    }

    status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> names(icu::Collator::createInstance(locale, status));
    if (U_SUCCESS(status)) {
        names->setStrength(icu::Collator::SECONDARY);
        names->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    for (Group& g : result) {
        std::stable_sort(
            g.packages.begin(), g.packages.end(), [&](const Package& a, const Package& b) {
                if (names) {
                    UErrorCode s = U_ZERO_ERROR;
                    const auto order = names->compare(toIcu(a.name), toIcu(b.name), s);
                    if (U_SUCCESS(s) && order != UCOL_EQUAL) return order == UCOL_LESS;
                } else if (const int c = QString::compare(a.name, b.name, Qt::CaseInsensitive);
                           c != 0) {
                    return c < 0;
                }
                return codePointLess(nfc(a.version), nfc(b.version));
            });
    }
    std::stable_sort(result.begin(), result.end(), [](const Group& a, const Group& b) {
        if (a.packages.size() != b.packages.size()) return a.packages.size() > b.packages.size();
        return codePointLess(a.title, b.title);
    });
    return result;
}

QString Acknowledgements::reflow(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) characters.reset();

    QString out;
    out.reserve(text.size());
    QStringView previous;
    bool first = true;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        const QStringView line = QStringView(text).sliced(start, end - start);
        if (first) {
            out.append(line);
            first = false;
        } else if (joins(previous, line, characters.get())) {
            out.append(u' ');
            out.append(trimHorizontal(line));
        } else {
            out.append(u'\n');
            out.append(line);
        }
        previous = line;
        start = end + 1;
    }
    return out;
}

}  // namespace fm::ui
