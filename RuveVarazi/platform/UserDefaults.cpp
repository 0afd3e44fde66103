#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/DataDirectory.h"
#include "platform/Log.h"

namespace fm::ui {

namespace {

// Each stored value is a one-member object naming its type, so a string and
// data, or 1 and 1.0, come back as what was stored.
constexpr QLatin1StringView kBool("bool");
constexpr QLatin1StringView kInt("int");
constexpr QLatin1StringView kDouble("double");
constexpr QLatin1StringView kString("string");
constexpr QLatin1StringView kData("data");
constexpr QLatin1StringView kArray("array");
constexpr QLatin1StringView kDict("dict");

const Log& log() {
    static const Log l("storage");
    return l;
}

// Brings a caller's value to one of the stored types; invalid when it has none.
QVariant normalize(const QVariant& v, int depth) {
    if (depth > UserDefaults::kMaxDepth) return {};
    switch (v.metaType().id()) {
        case QMetaType::Bool: return v.toBool();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::LongLong: return QVariant::fromValue<qlonglong>(v.toLongLong());
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong u = v.toULongLong();
            if (u > static_cast<qulonglong>(std::numeric_limits<qlonglong>::max())) return {};
            return QVariant::fromValue<qlonglong>(static_cast<qlonglong>(u));
        }
        case QMetaType::Float:
        case QMetaType::Double: {
            const double d = v.toDouble();
            if (!std::isfinite(d)) return {};
            return d;
        }
        case QMetaType::QString: return v.toString();
        case QMetaType::QByteArray: return v.toByteArray();
        case QMetaType::QStringList: {
            QVariantList out;
            for (const auto& s : v.toStringList()) out.push_back(s);
            return out;
        }
        case QMetaType::QVariantList: {
            QVariantList out;
            for (const auto& item : v.toList()) {
                QVariant n = normalize(item, depth + 1);
                if (!n.isValid()) return {};
                out.push_back(std::move(n));
            }
            return out;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap in = v.toMap();
            QVariantMap out;
            for (auto it = in.begin(); it != in.end(); ++it) {
                QVariant n = normalize(it.value(), depth + 1);
                if (!n.isValid()) return {};
                out.insert(it.key(), std::move(n));
            }
            return out;
        }
        default: return {};
    }
}

QJsonObject encode(const QVariant& v) {
    switch (v.metaType().id()) {
        case QMetaType::Bool: return {{kBool, v.toBool()}};
        case QMetaType::LongLong: return {{kInt, v.toLongLong()}};
        case QMetaType::Double: return {{kDouble, v.toDouble()}};
        case QMetaType::QString: return {{kString, v.toString()}};
        case QMetaType::QByteArray: return {{kData, QString::fromLatin1(v.toByteArray().toBase64())}};
        case QMetaType::QVariantList: {
            QJsonArray a;
            for (const auto& item : v.toList()) a.push_back(encode(item));
            return {{kArray, a}};
        }
        case QMetaType::QVariantMap: {
            QJsonObject o;
            const QVariantMap m = v.toMap();
            for (auto it = m.begin(); it != m.end(); ++it) o.insert(it.key(), encode(it.value()));
            return {{kDict, o}};
        }
        default: return {};
    }
}

// Invalid when the JSON is not one of our tagged values.
QVariant decode(const QJsonValue& json, int depth) {
    if (depth > UserDefaults::kMaxDepth || !json.isObject()) return {};
    const QJsonObject o = json.toObject();
    if (o.size() != 1) return {};
    const QString tag = o.constBegin().key();
    const QJsonValue v = o.constBegin().value();
    if (tag == kBool && v.isBool()) return v.toBool();
    if (tag == kInt && v.isDouble()) {
        const double d = v.toDouble();
        const qint64 i = v.toInteger(std::numeric_limits<qint64>::min());
        // toInteger answers the default for a fraction or a value out of range.
        if (i == std::numeric_limits<qint64>::min() && d != -9223372036854775808.0) return {};
        return QVariant::fromValue<qlonglong>(i);
    }
    if (tag == kDouble && v.isDouble()) return v.toDouble();
    if (tag == kString && v.isString()) return v.toString();
    if (tag == kData && v.isString()) {
        auto r = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!r) return {};
        return r.decoded;
    }
    if (tag == kArray && v.isArray()) {
        QVariantList out;
        for (const auto& item : v.toArray()) {
            QVariant d = decode(item, depth + 1);
            if (!d.isValid()) return {};
            out.push_back(std::move(d));
        }
        return out;
    }
    if (tag == kDict && v.isObject()) {
        QVariantMap out;
        const QJsonObject m = v.toObject();
        // Keys come sorted, so each insert goes at the end.
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            QVariant d = decode(it.value(), depth + 1);
            if (!d.isValid()) return {};
            out.insert(out.cend(), it.key(), std::move(d));
        }
        return out;
    }
    return {};
}

bool validKey(const QString& key) { return !key.isEmpty() && key.toUtf8().size() <= UserDefaults::kMaxKeyBytes; }

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Temporary file in the same folder, synced, renamed over the target, then
// the folder synced, so a crash leaves the old file or the new one.
bool writeAtomically(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    QDir().mkpath(info.absolutePath());
    QByteArray temp = QFile::encodeName(path) + ".tmp-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace

UserDefaults::UserDefaults() = default;

UserDefaults::UserDefaults(const QString& path, QObject* parent) : QObject(parent), path_(path) {
    load();
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
    }
}

std::unique_ptr<UserDefaults> UserDefaults::memoryOnly() {
    return std::unique_ptr<UserDefaults>(new UserDefaults());
}

UserDefaults::~UserDefaults() { flush(); }

UserDefaults& UserDefaults::standard() {
    static UserDefaults* store = [] {
        const QString dir = DataDirectory::config();
        QDir().mkpath(dir);
        ::chmod(QFile::encodeName(dir).constData(), 0700);
        auto* s = new UserDefaults(dir + "/" + kFileName);
        if (auto* app = QCoreApplication::instance()) s->moveToThread(app->thread());
        return s;
    }();
    return *store;
}

void UserDefaults::load() {
    if (path_.isEmpty()) return;
    // Temporary files of a writer that died before its rename.
    const QFileInfo self(path_);
    const QDir folder = self.absoluteDir();
    for (const QString& name : folder.entryList({self.fileName() + ".tmp-*"}, QDir::Files | QDir::Hidden)) {
        QFile::remove(folder.filePath(name));
    }
    QFile file(path_);
    if (!file.exists()) return;
    QString problem;
    QVariantMap loaded;
    if (file.size() > kMaxFileBytes) {
        problem = "larger than 16 MiB";
    } else if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable is not broken: keep the file and run on defaults.
        log().error("defaults file unreadable: %{public}s", file.errorString());
        return;
    } else {
        const QByteArray bytes = file.read(kMaxFileBytes + 1);
        file.close();
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        if (bytes.size() > kMaxFileBytes) {
            problem = "larger than 16 MiB";
        } else if (!QUtf8StringView(bytes).isValidUtf8()) {
            problem = "not UTF-8";
        } else if (error.error != QJsonParseError::NoError) {
            problem = "not JSON: " + error.errorString();
        } else if (!doc.isObject()) {
            problem = "not an object";
        } else {
            const QJsonObject o = doc.object();
            for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
                if (!validKey(it.key())) {
                    problem = "a key is empty or too long";
                    break;
                }
                QVariant v = decode(it.value(), 0);
                if (!v.isValid()) {
                    problem = "a value is not of a stored type";
                    break;
                }
                loaded.insert(loaded.cend(), it.key(), std::move(v));
            }
        }
    }
    if (problem.isEmpty()) {
        values_ = std::move(loaded);
        return;
    }
    const QString stamp = QDateTime::currentDateTimeUtc().toString("yyyyMMdd'T'HHmmss'Z'");
    QString aside = path_ + ".broken-" + stamp;
    for (int n = 2; QFile::exists(aside); ++n) aside = path_ + ".broken-" + stamp + "-" + QString::number(n);
    if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(aside).constData()) == 0) {
        setAside_ = aside;
        log().error("defaults file set aside (%{public}s) as %{public}s", problem, QFileInfo(aside).fileName());
    } else {
        log().error("defaults file is broken (%{public}s) and could not be moved: %{public}s", problem,
                    std::strerror(errno));
    }
}

bool UserDefaults::contains(const QString& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

QStringList UserDefaults::keys() const {
    std::lock_guard lock(mutex_);
    return values_.keys();
}

QVariant UserDefaults::object(const QString& key) const {
    std::lock_guard lock(mutex_);
    return values_.value(key);
}

namespace {

template <typename T>
std::optional<T> typed(const QVariant& v, int type) {
    if (!v.isValid() || v.metaType().id() != type) return std::nullopt;
    return v.value<T>();
}

}  // namespace

std::optional<bool> UserDefaults::boolValue(const QString& key) const { return typed<bool>(object(key), QMetaType::Bool); }
std::optional<qint64> UserDefaults::integer(const QString& key) const { return typed<qint64>(object(key), QMetaType::LongLong); }
std::optional<double> UserDefaults::doubleValue(const QString& key) const { return typed<double>(object(key), QMetaType::Double); }
std::optional<QString> UserDefaults::string(const QString& key) const { return typed<QString>(object(key), QMetaType::QString); }
std::optional<QByteArray> UserDefaults::data(const QString& key) const { return typed<QByteArray>(object(key), QMetaType::QByteArray); }
std::optional<QVariantList> UserDefaults::array(const QString& key) const { return typed<QVariantList>(object(key), QMetaType::QVariantList); }
std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const { return typed<QVariantMap>(object(key), QMetaType::QVariantMap); }

bool UserDefaults::set(const QString& key, const QVariant& value) {
    if (!validKey(key)) {
        log().error("defaults key refused: %{public}lld bytes", static_cast<qint64>(key.toUtf8().size()));
        return false;
    }
    QVariant normalized = normalize(value, 0);
    if (!normalized.isValid()) {
        log().error("defaults value refused for %{public}s: type %{public}s", key, value.typeName() ? value.typeName() : "invalid");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        if (it != values_.end() && it.value().metaType() == normalized.metaType() && it.value() == normalized) return true;
        values_.insert(key, std::move(normalized));
        dirty_ = true;
    }
    scheduleWrite();
    QMetaObject::invokeMethod(this, [this, key] { emit changed(key); },
                              QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
    return true;
}

void UserDefaults::remove(const QString& key) {
    {
        std::lock_guard lock(mutex_);
        if (values_.remove(key) == 0) return;
        dirty_ = true;
    }
    scheduleWrite();
    QMetaObject::invokeMethod(this, [this, key] { emit changed(key); },
                              QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void UserDefaults::scheduleWrite() {
    if (path_.isEmpty()) return;
    {
        std::lock_guard lock(mutex_);
        if (scheduled_) return;
        scheduled_ = true;
    }
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

bool UserDefaults::flush() {
    if (path_.isEmpty()) return true;
    std::lock_guard writing(writeMutex_);
    QByteArray bytes;
    {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        if (!dirty_) return true;
        QJsonObject o;
        for (auto it = values_.begin(); it != values_.end(); ++it) o.insert(it.key(), encode(it.value()));
        bytes = QJsonDocument(o).toJson(QJsonDocument::Indented);
        dirty_ = false;
    }
    if (!writeAtomically(path_, bytes)) {
        log().error("writing defaults failed: %{public}s", std::strerror(errno));
        std::lock_guard lock(mutex_);
        dirty_ = true;
        return false;
    }
    return true;
}

bool storedBool(const QString& key, bool fallback, const UserDefaults& in) {
    return in.boolValue(key).value_or(fallback);
}

}  // namespace fm::ui
