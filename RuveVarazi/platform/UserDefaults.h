// The app's preferences: typed values under dotted keys ("general.fetchInterval"),
// kept as JSON in <config>/defaults.json. Values keep their type (bool,
// 64-bit integer, double, string, data, array, dictionary) and a typed read of
// a key holding another type answers none.
//
// Writes are coalesced to the next turn of the owner thread's event loop,
// flushed at quit, and atomic: a temporary file is written, synced and renamed
// over the old one, then the folder is synced; the file is mode 0600. A file
// that is too large, not UTF-8 or not of our shape is moved aside as
// "defaults.json.broken-<UTC time>", logged, and the store starts empty.
//
// Named stores (a file of the caller's choice) and memory-only stores share
// the interface. Reads and writes may come from any thread; the file is
// written on the thread that owns the object.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

namespace fm::ui {

class UserDefaults final : public QObject {
    Q_OBJECT

  public:
    // Larger files are not ours (a preferences file stays far below this).
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
    // Keys are short dotted names; a longer one is a fault of the caller.
    static constexpr qsizetype kMaxKeyBytes = 4096;
    // Nesting of arrays and dictionaries.
    static constexpr int kMaxDepth = 64;
    static constexpr const char* kFileName = "defaults.json";

    // The app's store at <config>/defaults.json.
    static UserDefaults& standard();

    // A store kept in the file `path` (loaded now).
    explicit UserDefaults(const QString& path, QObject* parent = nullptr);
    // A store that never touches a file.
    static std::unique_ptr<UserDefaults> memoryOnly();
    ~UserDefaults() override;

    QString path() const { return path_; }
    bool isMemoryOnly() const { return path_.isEmpty(); }
    // The file was set aside at load; the path it was moved to.
    QString setAsidePath() const { return setAside_; }

    bool contains(const QString& key) const;
    QStringList keys() const;
    // Invalid QVariant when missing.
    QVariant object(const QString& key) const;
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;

    // False (and nothing stored) for an empty or too long key, a value of an
    // unsupported type, a non-finite double or nesting deeper than kMaxDepth.
    bool set(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Writes pending changes now. True when the file holds the current values
    // (always for a memory-only store).
    bool flush();

  signals:
    // Emitted on the owner thread after a real change of `key`.
    void changed(const QString& key);

  private:
    UserDefaults();
    void load();
    void scheduleWrite();

    QString path_;
    QString setAside_;
    mutable std::mutex mutex_;
    std::mutex writeMutex_;  // one file write at a time, newest snapshot last
    QVariantMap values_;  // guarded by mutex_
    bool dirty_ = false;  // guarded by mutex_
    bool scheduled_ = false;  // guarded by mutex_
};

// The Bool under `key`, or `fallback` when the key is missing or holds
// another type. Never writes.
bool storedBool(const QString& key, bool fallback, const UserDefaults& in);

}  // namespace fm::ui
