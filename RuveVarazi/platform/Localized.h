// Shown texts. Every text is a dotted key ("feedback.thanks.title"); the
// strings files under resources/strings (one JSON object per language, key to
// text) give the words. The UI language picks the file, English fills the
// gaps, and a key found nowhere answers the key itself.
//
// Keys with values keep printf-style specifiers in the key ("toast.moved %lld",
// "%@", "%1$@"); `localizedFormat` fills them in one pass, so a filled value
// that itself contains "%@" is never expanded again.
//
// Any thread (the tables are loaded once and then only read).
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>
#include <vector>

namespace fm::ui {

// The text for `key` in the UI language.
QString localized(const char* key);
// The text for `key` with its specifiers filled from `args` (integers,
// doubles, texts).
QString localizedFormat(const char* key, std::initializer_list<QVariant> args);

class Localized {
  public:
    // Fills a pattern's specifiers: %@, %d %i %u with l, ll, q or z, %f with an
    // optional precision, positional "%2$@", and "%%". A specifier without an
    // argument stays as written.
    static QString fill(const QString& pattern, const QVariantList& args);

    // One specifier of a pattern: the argument it takes (from 0) and its kind
    // ('@' text, 'd' integer, 'f' floating point). The strings test compares
    // keys and texts with it.
    struct Specifier {
        int argument = 0;
        char kind = '@';
        friend bool operator==(const Specifier&, const Specifier&) = default;
        friend auto operator<=>(const Specifier&, const Specifier&) = default;
    };
    static std::vector<Specifier> specifiers(const QString& pattern);

    // Loads the tables for `languages` in order of preference (as
    // QLocale::uiLanguages() gives them); English always comes last.
    static void setLanguages(const QStringList& languages);
    // The English table as shipped (for the strings test).
    static QVariantMap englishTable();

    // Formatters in the UI locale.
    static QString groupedNumber(qint64 value);
    static QString abbreviatedDate(const QDate& date);
    static QString shortTime(const QTime& time);
    // "yesterday", "in 3 hours", "2 weeks ago" ... of `target` as seen at `now`.
    static QString relativeDate(const QDateTime& target, const QDateTime& now);
    // "a, b, and c".
    static QString list(const QStringList& items);
    // "1.5 MB" (powers of 1000).
    static QString byteCount(qint64 bytes);
};

}  // namespace fm::ui
