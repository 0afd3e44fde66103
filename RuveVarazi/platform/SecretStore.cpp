#include "platform/SecretStore.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

// GLib's headers use "signals" as a name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <cstring>

namespace fm::ui {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        SecretStore::kSchemaName,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

constexpr const char* kOurDomain = "feldmirran";

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
};

SecretStatus ours(int code, const char* message) { return SecretStatus{code, kOurDomain, message}; }

// No bus, or nobody owns the Secret Service's name: our own status, so
// callers can tell "no keyring here" from a keyring that refused.
SecretStatus statusFrom(const GError* error) {
    if (!error) return ours(SecretStatus::kNoSecretService, "Secret Service failed without a reason");
    if (error->domain == G_DBUS_ERROR &&
        (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
         error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND)) {
        return ours(SecretStatus::kNoSecretService, error->message ? error->message : "");
    }
    const char* domain = g_quark_to_string(error->domain);
    return SecretStatus{error->code, domain ? domain : "", error->message ? error->message : ""};
}

// The service proxy, or why there is none.
std::variant<SecretService*, SecretStatus> service() {
    ErrorHolder e;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e.error);
    if (!s) {
        SecretStatus status = statusFrom(e.error);
        status.code = SecretStatus::kNoSecretService;
        status.domain = kOurDomain;
        return status;
    }
    return s;
}

QByteArray utf8(const QString& s) { return s.toUtf8(); }

QThreadPool& pool() {
    static QThreadPool* p = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(2);
        return pool;
    }();
    return *p;
}

// The watcher lives in the caller's thread as a child of the context, so the
// answer arrives there and never after the context is gone.
template <typename R, typename Work>
void runAsync(QObject* context, Work work, std::function<void(R)> done) {
    if (!context) return;
    auto promise = std::make_shared<QPromise<R>>();
    auto* watcher = new QFutureWatcher<R>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, done = std::move(done)] {
        R result = watcher->result();
        watcher->deleteLater();
        done(std::move(result));
    });
    watcher->setFuture(promise->future());
    promise->start();
    pool().start([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
}

}  // namespace

SecretBytes::SecretBytes(const void* data, std::size_t size)
    : bytes_(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        wipe();
        bytes_ = other.bytes_;
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void SecretBytes::wipe() {
    if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
    bytes_.clear();
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
    if (a.size() != b.size()) return false;
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a.bytes_[i] ^ b.bytes_[i]);
    return diff == 0;
}

SecretReadResult SecretStore::read(const QString& serviceName, const QString& account) {
    auto s = service();
    if (auto* status = std::get_if<SecretStatus>(&s)) return *status;
    g_object_unref(std::get<SecretService*>(s));
    ErrorHolder e;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &e.error, "service",
                                                            utf8(serviceName).constData(), "account",
                                                            utf8(account).constData(), nullptr);
    if (e.error) return statusFrom(e.error);
    if (!value) return SecretNotFound{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretBytes out(bytes, length);
    secret_value_unref(value);  // libsecret wipes its own copy
    return out;
}

SecretWriteResult SecretStore::write(const QString& serviceName, const QString& account, const SecretBytes& value,
                                     const QString& label) {
    auto s = service();
    if (auto* status = std::get_if<SecretStatus>(&s)) return *status;
    SecretService* svc = std::get<SecretService*>(s);
    // Storing into a missing or locked collection makes the keyring ask for
    // a password through a prompter we cannot answer; refuse first.
    {
        ErrorHolder e;
        SecretCollection* collection =
            secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e.error);
        g_object_unref(svc);
        if (e.error) return statusFrom(e.error);
        if (!collection) return ours(SecretStatus::kNoUnlockedCollection, "no default collection");
        const bool locked = secret_collection_get_locked(collection);
        g_object_unref(collection);
        if (locked) return ours(SecretStatus::kNoUnlockedCollection, "the default collection is locked");
    }
    SecretValue* secret = secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                                           static_cast<gssize>(value.size()), "application/octet-stream");
    ErrorHolder e;
    const gboolean ok = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, utf8(label).constData(), secret, nullptr, &e.error, "service",
        utf8(serviceName).constData(), "account", utf8(account).constData(), nullptr);
    secret_value_unref(secret);
    if (!ok) return statusFrom(e.error);
    return std::nullopt;
}

SecretWriteResult SecretStore::remove(const QString& serviceName, const QString& account) {
    auto s = service();
    if (auto* status = std::get_if<SecretStatus>(&s)) return *status;
    g_object_unref(std::get<SecretService*>(s));
    ErrorHolder e;
    secret_password_clear_sync(schema(), nullptr, &e.error, "service", utf8(serviceName).constData(), "account",
                               utf8(account).constData(), nullptr);
    // False without an error means nothing matched, which is what we wanted.
    if (e.error) return statusFrom(e.error);
    return std::nullopt;
}

SecretListResult SecretStore::accounts(const QString& serviceName) {
    auto s = service();
    if (auto* status = std::get_if<SecretStatus>(&s)) return *status;
    g_object_unref(std::get<SecretService*>(s));
    ErrorHolder e;
    GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &e.error, "service",
                                               utf8(serviceName).constData(), nullptr);
    if (e.error) return statusFrom(e.error);
    QStringList out;
    for (GList* l = items; l; l = l->next) {
        GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
        if (attributes) {
            const auto* account = static_cast<const char*>(g_hash_table_lookup(attributes, "account"));
            if (account) out.push_back(QString::fromUtf8(account));
            g_hash_table_unref(attributes);
        }
    }
    g_list_free_full(items, g_object_unref);
    out.sort();
    out.removeDuplicates();
    return out;
}

void SecretStore::read(const QString& serviceName, const QString& account, QObject* context,
                       std::function<void(SecretReadResult)> done) {
    runAsync<SecretReadResult>(context, [=] { return read(serviceName, account); }, std::move(done));
}

void SecretStore::write(const QString& serviceName, const QString& account, SecretBytes value, const QString& label,
                        QObject* context, std::function<void(SecretWriteResult)> done) {
    runAsync<SecretWriteResult>(context, [=] { return write(serviceName, account, value, label); }, std::move(done));
}

void SecretStore::remove(const QString& serviceName, const QString& account, QObject* context,
                         std::function<void(SecretWriteResult)> done) {
    runAsync<SecretWriteResult>(context, [=] { return remove(serviceName, account); }, std::move(done));
}

void SecretStore::disconnect() { secret_service_disconnect(); }

}  // namespace fm::ui
