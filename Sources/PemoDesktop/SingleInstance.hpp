#pragma once

// One running instance per user and database. The first start listens on a local socket in
// the user's runtime folder; a later start hands its links to it and ends.

#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace pemo {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Role { primary, handedOver };

    explicit SingleInstance(const QString& databasePath, QObject* parent = nullptr);

    // The socket of the instance for this user and database, named by the uid and a hash of
    // the database's absolute path: an absolute path in the runtime folder, or without one in
    // a folder of the user's own in the temporary folder. Throws PemoError when that folder
    // is missing or not private (another owner, writable by others, a link).
    static QString socketPath(const QString& databasePath);

    // Becomes the running instance, removing a socket that nobody answers on, or hands
    // `urls` to the instance that runs and returns once it has taken them. Waits briefly
    // for that instance, so it runs before any window. Throws PemoError when neither works.
    Role start(const QStringList& urls);

Q_SIGNALS:
    // Links a later start handed over, on the running instance.
    void urlsReceived(const QStringList& urls);

private:
    void accept();

    const QString m_databasePath;
    QString m_path;
    QLocalServer m_server;
};

} // namespace pemo
