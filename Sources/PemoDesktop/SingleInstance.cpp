#include "SingleInstance.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QtEndian>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "L10n.hpp"
#include "PemoError.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// One message: the links joined by NUL (no argument holds one) after its length as four
// bytes, big-endian. The running instance answers with one byte once it has them.
constexpr qsizetype maximumMessage = 1 << 20;
constexpr int waitMilliseconds = 3000;
constexpr char received = 1;

PemoError notAnswering()
{
    return PemoError::generic(L(u"Das bereits laufende ftp-pemo antwortet nicht."_s,
                                u"The ftp-pemo that is already running does not answer."_s));
}

PemoError noPrivateFolder(const QString& folder, const QString& german, const QString& english)
{
    return PemoError::generic(L(u"ftp-pemo braucht einen privaten Laufzeitordner: „%1“ %2."_s,
                                u"ftp-pemo needs a private runtime folder: “%1” %2."_s)
                                  .arg(folder, L(german, english)));
}

// The runtime folder, else a stand-in of the user's own in the temporary folder, made here
// when missing. Anyone can make a folder of the stand-in's name first, so it is taken only as
// it would have been made: a folder, not a link, of this user, writable by nobody else.
QString privateFolder()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) {
        folder = QDir::tempPath() + u"/ftp-pemo-%1"_s.arg(getuid());
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            throw noPrivateFolder(folder, u"lässt sich nicht anlegen"_s, u"cannot be made"_s);
    }
    if (QDir::isRelativePath(folder))
        throw noPrivateFolder(folder, u"ist kein absoluter Pfad"_s, u"is not an absolute path"_s);
    struct stat status{};
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0)
        throw noPrivateFolder(folder, u"fehlt"_s, u"is missing"_s);
    if (!S_ISDIR(status.st_mode))
        throw noPrivateFolder(folder, u"ist kein Ordner"_s, u"is not a folder"_s);
    if (status.st_uid != getuid())
        throw noPrivateFolder(folder, u"gehört einem anderen Benutzer"_s, u"belongs to another user"_s);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw noPrivateFolder(folder, u"ist auch für andere beschreibbar"_s, u"can be written by others"_s);
    return folder;
}

bool handOver(const QString& path, const QStringList& urls)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(waitMilliseconds))
        return false;

    const QByteArray payload = urls.join(QChar(u'\0')).toUtf8();
    if (payload.size() > maximumMessage)
        throw PemoError::generic(L(u"Zu viele Links auf einmal."_s, u"Too many links at once."_s));
    QByteArray message(4, '\0');
    qToBigEndian(quint32(payload.size()), message.data());
    message.append(payload);
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(waitMilliseconds))
            throw notAnswering();
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(waitMilliseconds))
            throw notAnswering();
    }
    return socket.read(1).front() == received;
}

} // namespace

SingleInstance::SingleInstance(const QString& databasePath, QObject* parent)
    : QObject(parent), m_databasePath(databasePath)
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

QString SingleInstance::socketPath(const QString& databasePath)
{
    const QByteArray hash = QCryptographicHash::hash(QFileInfo(databasePath).absoluteFilePath().toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
    return QDir(privateFolder()).filePath(u"ftp-pemo-%1-%2.socket"_s.arg(getuid()).arg(QString::fromLatin1(hash)));
}

SingleInstance::Role SingleInstance::start(const QStringList& urls)
{
    m_path = socketPath(m_databasePath);
    // Two starts at once must not both find the socket dead and both listen.
    QLockFile lock(m_path + u".lock"_s);
    if (!lock.tryLock(waitMilliseconds))
        throw notAnswering();

    if (QFileInfo::exists(m_path)) {
        if (handOver(m_path, urls))
            return Role::handedOver;
        QLocalServer::removeServer(m_path); // left behind by an instance that ended abruptly
    }
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_path))
        throw PemoError::localFile(m_server.errorString());
    return Role::primary;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < 4)
                return;
            char length[4];
            socket->peek(length, 4);
            const quint32 size = qFromBigEndian<quint32>(length);
            if (size > maximumMessage) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < 4 + qint64(size))
                return;
            socket->skip(4);
            const QString text = QString::fromUtf8(socket->read(size));
            QStringList urls = text.split(QChar(u'\0'));
            if (text.isEmpty())
                urls.clear();
            socket->write(&received, 1);
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT urlsReceived(urls);
        });
    }
}

} // namespace pemo
