// Secrets (account passwords, tokens, keys) in the desktop's Secret Service
// (gnome-keyring, KWallet), through libsecret's synchronous calls. Items use
// the schema "de.ambertrellis.feldmirran.Secret" with the attributes
// `service` and `account`; values are stored as application/octet-stream and
// compared as bytes only.
//
// The blocking calls may run on any thread except the main one (they wait on
// D-Bus); the asynchronous forms run them on a worker thread and answer on
// the thread of the given context object. Secret bytes are wiped when their
// holder goes away, and no secret reaches a log, a text or a file.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace fm::ui {

// Bytes that are wiped when destroyed or replaced.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(const void* data, std::size_t size);
    SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes() { wipe(); }

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    void wipe();

    // Constant-time for equal lengths.
    friend bool operator==(const SecretBytes& a, const SecretBytes& b);

  private:
    std::vector<std::uint8_t> bytes_;
};

// A failure: the GError code of libsecret or D-Bus, or one of ours.
struct SecretStatus {
    // The session has no Secret Service (no bus, or nothing serves it).
    static constexpr int kNoSecretService = -1;
    // The service has no unlocked collection to store into.
    static constexpr int kNoUnlockedCollection = -2;

    int code = 0;
    std::string domain;   // the GError domain, "feldmirran" for ours
    std::string message;  // the library's description (never a secret)
    friend bool operator==(const SecretStatus&, const SecretStatus&) = default;
};

struct SecretNotFound {
    friend bool operator==(const SecretNotFound&, const SecretNotFound&) = default;
};

using SecretReadResult = std::variant<SecretBytes, SecretNotFound, SecretStatus>;
// Empty on success.
using SecretWriteResult = std::optional<SecretStatus>;
using SecretListResult = std::variant<QStringList, SecretStatus>;

class SecretStore {
  public:
    static constexpr const char* kSchemaName = "de.ambertrellis.feldmirran.Secret";

    // Blocking forms.
    static SecretReadResult read(const QString& service, const QString& account);
    // `label` is what keyring managers show for the item.
    static SecretWriteResult write(const QString& service, const QString& account, const SecretBytes& value,
                                   const QString& label);
    // Deleting a missing item succeeds.
    static SecretWriteResult remove(const QString& service, const QString& account);
    static SecretListResult accounts(const QString& service);

    // Asynchronous forms: `done` runs on `context`'s thread, unless the
    // context is gone by then.
    static void read(const QString& service, const QString& account, QObject* context,
                     std::function<void(SecretReadResult)> done);
    static void write(const QString& service, const QString& account, SecretBytes value, const QString& label,
                      QObject* context, std::function<void(SecretWriteResult)> done);
    static void remove(const QString& service, const QString& account, QObject* context,
                       std::function<void(SecretWriteResult)> done);

    // Drops libsecret's cached service connection (tests that restart the
    // keyring between cases).
    static void disconnect();
};

}  // namespace fm::ui
