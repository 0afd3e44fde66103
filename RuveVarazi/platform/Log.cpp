#include "platform/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace fm::ui {

namespace {

struct CategoryEntry {
    std::string name;
    std::unique_ptr<QLoggingCategory> category;
};

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

const QLoggingCategory* categoryFor(std::string_view area) {
    static std::map<std::string, std::unique_ptr<CategoryEntry>, std::less<>> registry;
    std::lock_guard lock(registryMutex());
    auto it = registry.find(area);
    if (it == registry.end()) {
        auto entry = std::make_unique<CategoryEntry>();
        entry->name = std::string(Log::kSubsystem) + "." + std::string(area);
        // QLoggingCategory keeps the pointer; the entry lives as long as the process.
        entry->category = std::make_unique<QLoggingCategory>(entry->name.c_str());
        it = registry.emplace(std::string(area), std::move(entry)).first;
    }
    return it->second->category.get();
}

std::mutex sinkMutex;
Log::Sink sink;

bool showPrivate() {
    const char* v = std::getenv("FELDMIRRAN_LOG_PRIVATE");
    return v && std::string_view(v) == "1";
}

// $JOURNAL_STREAM is "<device>:<inode>" of the stream systemd connected;
// it only counts while standard error is still that stream.
bool stderrIsJournal() {
    const char* v = std::getenv("JOURNAL_STREAM");
    if (!v) return false;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(v, "%llu:%llu", &dev, &ino) != 2) return false;
    struct stat st{};
    if (fstat(STDERR_FILENO, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
}

QtMsgType qtType(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return QtDebugMsg;
        case LogLevel::Info: return QtInfoMsg;
        case LogLevel::Default: return QtWarningMsg;
        case LogLevel::Error:
        case LogLevel::Fault: return QtCriticalMsg;
    }
    return QtCriticalMsg;
}

int journalPriority(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return 7;
        case LogLevel::Info: return 6;
        case LogLevel::Default: return 5;
        case LogLevel::Error: return 3;
        case LogLevel::Fault: return 2;
    }
    return 3;
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "debug";
        case LogLevel::Info: return "info";
        case LogLevel::Default: return "default";
        case LogLevel::Error: return "error";
        case LogLevel::Fault: return "fault";
    }
    return "error";
}

// Control characters would let a logged value begin a line of its own.
void appendEscaped(std::string& out, std::string_view text) {
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
}

struct Spec {
    enum class Privacy { Unmarked, Public, Private } privacy = Privacy::Unmarked;
    std::string flags;
    bool widthStar = false, precisionStar = false;
    std::string width, precision;  // digits as written
    bool hasPrecision = false;
    char conversion = 0;
};

std::optional<std::int64_t> asInt(const LogArg& a) {
    if (auto* i = std::get_if<std::int64_t>(&a.value)) return *i;
    if (auto* u = std::get_if<std::uint64_t>(&a.value)) return static_cast<std::int64_t>(*u);
    if (auto* d = std::get_if<double>(&a.value)) return static_cast<std::int64_t>(*d);
    return std::nullopt;
}

std::string plainText(const LogArg& a) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, double>) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%g", v);
                return buf;
            } else {
                return std::to_string(v);
            }
        },
        a.value);
}

std::string render(const Spec& spec, int width, int precision, const LogArg& arg) {
    std::string fmt = "%" + spec.flags;
    if (spec.widthStar || !spec.width.empty()) fmt += std::to_string(width);
    if (spec.hasPrecision) fmt += "." + std::to_string(precision);
    char buf[512];
    switch (spec.conversion) {
        case 'd': case 'i': {
            if (auto v = asInt(arg)) {
                std::snprintf(buf, sizeof buf, (fmt + PRId64).c_str(), *v);
                return buf;
            }
            return plainText(arg);
        }
        case 'u': case 'x': case 'X': case 'o': {
            if (auto v = asInt(arg)) {
                const std::string conv = spec.conversion == 'u' ? PRIu64 : spec.conversion == 'x' ? PRIx64
                                         : spec.conversion == 'X' ? PRIX64 : PRIo64;
                std::snprintf(buf, sizeof buf, (fmt + conv).c_str(), static_cast<std::uint64_t>(*v));
                return buf;
            }
            return plainText(arg);
        }
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': {
            double v = 0;
            if (auto* d = std::get_if<double>(&arg.value)) v = *d;
            else if (auto i = asInt(arg)) v = static_cast<double>(*i);
            else return plainText(arg);
            std::snprintf(buf, sizeof buf, (fmt + spec.conversion).c_str(), v);
            return buf;
        }
        case 'c': {
            if (auto v = asInt(arg)) return std::string(1, static_cast<char>(*v));
            return plainText(arg);
        }
        default: {  // s, @ and anything unknown print as text
            std::string text = plainText(arg);
            if (spec.hasPrecision && precision >= 0 && static_cast<std::size_t>(precision) < text.size()) {
                text.resize(static_cast<std::size_t>(precision));
            }
            return text;
        }
    }
}

}  // namespace

Log::Log(std::string_view area) : category_(categoryFor(area)) {}

void Log::setSink(Sink s) {
    std::lock_guard lock(sinkMutex);
    sink = std::move(s);
}

std::string Log::format(std::string_view format, std::span<const LogArg> args, bool showPrivateValues) {
    std::string out;
    out.reserve(format.size() + 32);
    std::size_t next = 0;
    auto take = [&]() -> const LogArg* { return next < args.size() ? &args[next++] : nullptr; };
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        Spec spec;
        std::size_t j = i + 1;
        if (j < format.size() && format[j] == '{') {
            const auto close = format.find('}', j);
            if (close == std::string_view::npos) {
                out.append(format.substr(i));
                break;
            }
            const auto mark = format.substr(j + 1, close - j - 1);
            if (mark.find("private") != std::string_view::npos) spec.privacy = Spec::Privacy::Private;
            else if (mark.find("public") != std::string_view::npos) spec.privacy = Spec::Privacy::Public;
            j = close + 1;
        }
        while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos) spec.flags += format[j++];
        if (j < format.size() && format[j] == '*') {
            spec.widthStar = true;
            ++j;
        } else {
            while (j < format.size() && format[j] >= '0' && format[j] <= '9') spec.width += format[j++];
        }
        if (j < format.size() && format[j] == '.') {
            spec.hasPrecision = true;
            ++j;
            if (j < format.size() && format[j] == '*') {
                spec.precisionStar = true;
                ++j;
            } else {
                while (j < format.size() && format[j] >= '0' && format[j] <= '9') spec.precision += format[j++];
            }
        }
        while (j < format.size() && std::string_view("hlqjztL").find(format[j]) != std::string_view::npos) ++j;
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        spec.conversion = format[j];
        i = j + 1;

        // Widths and precisions are bounded so a hostile value cannot ask
        // for a huge field.
        auto bounded = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -64, 64)); };
        int width = spec.width.empty() ? 0 : bounded(std::atoll(spec.width.c_str()));
        int precision = spec.precision.empty() ? 0 : bounded(std::atoll(spec.precision.c_str()));
        if (spec.widthStar) {
            const LogArg* w = take();
            width = w ? bounded(asInt(*w).value_or(0)) : 0;
        }
        if (spec.precisionStar) {
            const LogArg* p = take();
            precision = p ? bounded(asInt(*p).value_or(0)) : 0;
        }
        const LogArg* arg = take();
        if (!arg) {
            out += "<missing>";
            continue;
        }
        const bool isText = spec.conversion == 's' || spec.conversion == '@' ||
                            std::holds_alternative<std::string>(arg->value);
        const bool isPrivate = spec.privacy == Spec::Privacy::Private ||
                               (spec.privacy == Spec::Privacy::Unmarked && isText);
        if (isPrivate && !showPrivateValues) {
            out += "<private>";
            continue;
        }
        out += render(spec, width, precision, *arg);
    }
    return out;
}

void Log::write(LogLevel level, std::string_view fmt, std::initializer_list<LogArg> args) const {
    if (!category_->isEnabled(qtType(level))) return;
    const std::string message = format(fmt, std::span(args.begin(), args.size()), showPrivate());
    {
        std::lock_guard lock(sinkMutex);
        if (sink) {
            sink(level, category_->categoryName(), message);
            return;
        }
    }
    std::string line;
    line.reserve(message.size() + 80);
    if (stderrIsJournal()) line += "<" + std::to_string(journalPriority(level)) + ">";
    line += category_->categoryName();
    line += ": ";
    line += levelName(level);
    line += ": ";
    appendEscaped(line, message);
    line += '\n';
    // One write per line keeps lines from different threads whole.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace fm::ui
