// The interface layer's log: one QLoggingCategory per area, named
// "de.ambertrellis.feldmirran.<area>", with messages written as printf-style
// format strings whose arguments may be marked "%{public}" or "%{private}".
// Texts (%s, %@) are private unless marked public, numbers are public unless
// marked private; a private argument prints "<private>" unless the user set
// FELDMIRRAN_LOG_PRIVATE=1 by hand.
//
// Each message is one line on standard error (control characters escaped, so
// outside text cannot start a line of its own), with the journal's "<n>"
// priority prefix when $JOURNAL_STREAM names our standard error.
//
// Any thread.
#pragma once

#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace fm::ui {

enum class LogLevel { Debug, Info, Default, Error, Fault };

// One typed argument of a log message.
struct LogArg {
    std::variant<std::int64_t, std::uint64_t, double, std::string> value;

    template <typename T>
        requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool>)
    LogArg(T v) : value(static_cast<std::int64_t>(v)) {}
    template <typename T>
        requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
    LogArg(T v) : value(static_cast<std::uint64_t>(v)) {}
    LogArg(bool v) : value(std::string(v ? "true" : "false")) {}
    LogArg(double v) : value(v) {}
    LogArg(float v) : value(static_cast<double>(v)) {}
    LogArg(const char* v) : value(std::string(v ? v : "(null)")) {}
    LogArg(std::string_view v) : value(std::string(v)) {}
    LogArg(const std::string& v) : value(v) {}
    LogArg(const QString& v) : value(v.toStdString()) {}
};

class Log {
  public:
    static constexpr std::string_view kSubsystem = "de.ambertrellis.feldmirran";

    // `area` is one of the app's areas ("core", "startup", "keychain", ...).
    explicit Log(std::string_view area);

    const QLoggingCategory& category() const { return *category_; }

    template <typename... A>
    void debug(const char* format, const A&... args) const { write(LogLevel::Debug, format, {LogArg(args)...}); }
    template <typename... A>
    void info(const char* format, const A&... args) const { write(LogLevel::Info, format, {LogArg(args)...}); }
    template <typename... A>
    void notice(const char* format, const A&... args) const { write(LogLevel::Default, format, {LogArg(args)...}); }
    template <typename... A>
    void error(const char* format, const A&... args) const { write(LogLevel::Error, format, {LogArg(args)...}); }
    template <typename... A>
    void fault(const char* format, const A&... args) const { write(LogLevel::Fault, format, {LogArg(args)...}); }

    void write(LogLevel level, std::string_view format, std::initializer_list<LogArg> args) const;

    // Fills a format string. Missing arguments print "<missing>"; an argument
    // of the wrong kind prints as its own kind.
    static std::string format(std::string_view format, std::span<const LogArg> args, bool showPrivate);

    // Tests catch lines here instead of standard error; an empty function
    // restores standard error.
    using Sink = std::function<void(LogLevel, std::string_view category, std::string_view message)>;
    static void setSink(Sink sink);

  private:
    const QLoggingCategory* category_;
};

}  // namespace fm::ui
