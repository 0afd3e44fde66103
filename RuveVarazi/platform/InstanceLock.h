// One running copy of the app per data directory.
//
// The first process takes an exclusive flock on ".instance.lock" in the data
// directory and keeps it for its whole life; the kernel drops it when the
// process ends, also after kill -9. It then serves a user-only local socket
// on which later copies hand over their command line and activation token
// before they exit.
//
// The socket lives in $XDG_RUNTIME_DIR/feldmirran (else "feldmirran-<uid>" in
// the temporary folder), a folder of ours with mode 0700 that is checked
// without following links. A connection must come from our own uid and send
// one frame within 2 s: a 4-byte big-endian length of at most 64 KiB and a
// JSON object {"args": [text...], "activation_token": text}. Anything else
// closes that connection and nothing more. Arguments are data: they are
// handed on as a list of texts, never through a shell.
//
// acquire() and handOver() may be called from any thread; the server belongs
// to the thread that created it.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include "platform/Clock.h"

class QLocalSocket;

namespace fm::ui {

struct InstanceRequest {
    QStringList args;
    QString activationToken;
    friend bool operator==(const InstanceRequest&, const InstanceRequest&) = default;
};

class InstanceLock final : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kLockFileName = ".instance.lock";
    // A command line is small; the limit stops a client from making us buffer more.
    static constexpr quint32 kMaxFrameBytes = 64 * 1024;
    static constexpr int kMaxArguments = 4096;
    static constexpr std::chrono::milliseconds kFrameDeadline{2000};
    static constexpr std::chrono::milliseconds kConnectStep{50};
    static constexpr std::chrono::milliseconds kConnectDeadline{2000};

    enum class Acquired { Held, HeldElsewhere, NoLockFile };

    // Takes the lock in `dataDirectory` (made with mode 0700 when missing).
    // Held once taken, for the rest of the process. NoLockFile: the file could
    // not be opened; the app runs without the lock.
    static Acquired acquire(const QString& dataDirectory);

    // The socket path for a data directory: the folder and
    // "instance-<16 hex digits of SHA-256 of the directory>.sock".
    static QString socketPath(const QString& dataDirectory);

    // A later copy's side: connects (every 50 ms, for up to 2 s), sends its
    // arguments and $XDG_ACTIVATION_TOKEN or $DESKTOP_STARTUP_ID. False when
    // no server answered; the caller exits anyway.
    static bool handOver(const QString& dataDirectory, const QStringList& args);
    static bool send(const QString& socket, const InstanceRequest& request);

    // The holder's side: serves the socket of `dataDirectory`. Call only after
    // acquire() answered Held, since it removes a stale socket file.
    explicit InstanceLock(Clock& clock = Clock::shared(), QObject* parent = nullptr);
    ~InstanceLock() override;
    bool listen(const QString& dataDirectory);
    QString serverPath() const;

    // Parses one frame body; none when it is not a valid request.
    static std::optional<InstanceRequest> parseRequest(const QByteArray& body);

  signals:
    void activationRequested(const fm::ui::InstanceRequest& request);

  private:
    void accept();
    void readFrom(QLocalSocket* socket);

    Clock& clock_;
    QPointer<QLocalServer> server_;
};

}  // namespace fm::ui
