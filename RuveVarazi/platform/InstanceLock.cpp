#include "platform/InstanceLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Log.h"

namespace fm::ui {

namespace {

const Log& log() {
    static const Log l("startup");
    return l;
}

std::mutex lockMutex;
int lockFd = -1;  // guarded by lockMutex; kept open for the process's life

QByteArray path8(const QString& s) { return QFile::encodeName(s); }

QString runtimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return QDir::cleanPath(QString::fromLocal8Bit(runtime)) + "/feldmirran";
    return QDir::tempPath() + "/feldmirran-" + QString::number(geteuid());
}

// The folder must be a real directory of ours that nobody else can enter.
bool folderIsSafe(const QString& folder) {
    struct stat st{};
    if (::lstat(path8(folder).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

std::optional<uid_t> peerUid(QLocalSocket* socket) {
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0) return std::nullopt;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

}  // namespace

InstanceLock::Acquired InstanceLock::acquire(const QString& dataDirectory) {
    std::lock_guard lock(lockMutex);
    if (lockFd >= 0) return Acquired::Held;
    const QByteArray dir = path8(dataDirectory);
    if (!QFileInfo::exists(dataDirectory)) {
        QDir().mkpath(dataDirectory);
        ::chmod(dir.constData(), 0700);
    }
    const QByteArray file = path8(dataDirectory + "/" + kLockFileName);
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log().error("instance lock file unavailable: %{public}s", std::strerror(errno));
        return Acquired::NoLockFile;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Acquired::HeldElsewhere;
    }
    lockFd = fd;
    return Acquired::Held;
}

QString InstanceLock::socketPath(const QString& dataDirectory) {
    const QByteArray digest =
        QCryptographicHash::hash(QDir::cleanPath(dataDirectory).toUtf8(), QCryptographicHash::Sha256).toHex();
    return runtimeFolder() + "/instance-" + QString::fromLatin1(digest.left(16)) + ".sock";
}

bool InstanceLock::send(const QString& socketFile, const InstanceRequest& request) {
    QJsonArray args;
    for (const auto& a : request.args) args.push_back(a);
    const QByteArray body =
        QJsonDocument(QJsonObject{{"args", args}, {"activation_token", request.activationToken}})
            .toJson(QJsonDocument::Compact);
    if (body.size() > static_cast<qsizetype>(kMaxFrameBytes)) return false;

    QLocalSocket socket;
    const auto deadline = std::chrono::steady_clock::now() + kConnectDeadline;
    for (;;) {
        socket.connectToServer(socketFile);
        if (socket.waitForConnected(static_cast<int>(kConnectStep.count()))) break;
        socket.abort();
        if (std::chrono::steady_clock::now() + kConnectStep > deadline) return false;
        QThread::msleep(static_cast<unsigned long>(kConnectStep.count()));
    }
    char header[4];
    qToBigEndian(static_cast<quint32>(body.size()), header);
    socket.write(header, 4);
    socket.write(body);
    bool written = true;
    while (written && socket.bytesToWrite() > 0) written = socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return written;
}

bool InstanceLock::handOver(const QString& dataDirectory, const QStringList& args) {
    InstanceRequest request;
    request.args = args;
    if (const char* t = std::getenv("XDG_ACTIVATION_TOKEN"); t && *t) request.activationToken = QString::fromUtf8(t);
    else if (const char* d = std::getenv("DESKTOP_STARTUP_ID"); d && *d) request.activationToken = QString::fromUtf8(d);
    return send(socketPath(dataDirectory), request);
}

InstanceLock::InstanceLock(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

InstanceLock::~InstanceLock() {
    if (server_) server_->close();
}

QString InstanceLock::serverPath() const { return server_ ? server_->fullServerName() : QString(); }

bool InstanceLock::listen(const QString& dataDirectory) {
    {
        std::lock_guard lock(lockMutex);
        if (lockFd < 0) return false;  // removing a socket is the lock holder's right alone
    }
    const QString path = socketPath(dataDirectory);
    const QString folder = QFileInfo(path).path();
    if (::mkdir(path8(folder).constData(), 0700) != 0 && errno != EEXIST) {
        log().error("instance socket folder not made: %{public}s", std::strerror(errno));
        return false;
    }
    if (!folderIsSafe(folder)) {
        log().error("instance socket folder is not a private folder of ours; no instance server");
        return false;
    }
    // Only the lock holder gets here, so a socket file left behind belongs
    // to a process that is gone.
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        log().error("instance server not listening: %{public}s", server->errorString());
        delete server;
        return false;
    }
    server_ = server;
    connect(server, &QLocalServer::newConnection, this, &InstanceLock::accept);
    return true;
}

void InstanceLock::accept() {
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket* socket = server_->nextPendingConnection();
        const auto uid = peerUid(socket);
        if (!uid || *uid != geteuid()) {
            log().error("instance connection from another user refused");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(kMaxFrameBytes + 4);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        clock_.singleShot(kFrameDeadline, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0) readFrom(socket);
    }
}

void InstanceLock::readFrom(QLocalSocket* socket) {
    if (socket->property("fm.done").toBool()) return;
    if (socket->bytesAvailable() < 4) return;
    char header[4];
    socket->peek(header, 4);
    const quint32 length = qFromBigEndian<quint32>(header);
    auto close = [socket] {
        socket->setProperty("fm.done", true);
        socket->abort();
        socket->deleteLater();
    };
    if (length == 0 || length > kMaxFrameBytes) {
        close();
        return;
    }
    if (socket->bytesAvailable() < static_cast<qint64>(length) + 4) return;
    socket->skip(4);
    const QByteArray body = socket->read(length);
    close();
    if (auto request = parseRequest(body)) emit activationRequested(*request);
}

std::optional<InstanceRequest> InstanceLock::parseRequest(const QByteArray& body) {
    if (body.isEmpty() || body.size() > static_cast<qsizetype>(kMaxFrameBytes)) return std::nullopt;
    if (!QUtf8StringView(body).isValidUtf8()) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue args = o.value("args");
    const QJsonValue token = o.value("activation_token");
    if (!args.isArray() || !(token.isString() || token.isUndefined())) return std::nullopt;
    const QJsonArray list = args.toArray();
    if (list.size() > kMaxArguments) return std::nullopt;
    InstanceRequest request;
    request.args.reserve(list.size());
    for (const auto& a : list) {
        if (!a.isString()) return std::nullopt;
        request.args.push_back(a.toString());
    }
    request.activationToken = token.toString();
    return request;
}

}  // namespace fm::ui
