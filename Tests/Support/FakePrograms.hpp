#pragma once

// Stand-ins for the desktop's programs (sshfs, gio, zip's peers, an editor, a terminal),
// first on PATH for as long as the value lives. Each records its arguments and its standard
// input, and can be told to fail with an error text.
//
// Include as "Support/FakePrograms.hpp" from a test folder.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace pemo::testing {

class FakePrograms {
public:
    // The named programs, found before the system's.
    explicit FakePrograms(const QStringList& names) : m_path(qgetenv("PATH"))
    {
        for (const QString& name : names) {
            const QString path = m_dir.filePath(name);
            QFile script(path);
            if (!script.open(QIODevice::WriteOnly))
                qFatal("cannot write the fake %s", qPrintable(name));
            // Arguments NUL-separated; standard input as it came; a failure when asked for. Each
            // record appears whole, under its name only once written, so that a test that sees
            // the program ran never reads half of it.
            script.write("#!/bin/sh\n"
                         "record=\"$(dirname \"$0\")/$(basename \"$0\")\"\n"
                         "printf '%s\\0' \"$@\" > \"$record.argv.part\"\n"
                         "mv -f \"$record.argv.part\" \"$record.argv\"\n"
                         "cat > \"$record.stdin.part\"\n"
                         "mv -f \"$record.stdin.part\" \"$record.stdin\"\n"
                         "if [ -f \"$record.fail\" ]; then cat \"$record.fail\" >&2; exit 3; fi\n"
                         "exit 0\n");
            script.close();
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_path);
    }
    ~FakePrograms() { qputenv("PATH", m_path); }

    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    bool ran(const QString& name) const { return QFile::exists(path(name) + QStringLiteral(".argv")); }
    // The arguments of the last run.
    QStringList arguments(const QString& name) const
    {
        QStringList arguments;
        for (const QByteArray& argument : read(name, ".argv").split('\0'))
            arguments << QString::fromUtf8(argument);
        arguments.removeLast();
        return arguments;
    }
    QByteArray input(const QString& name) const { return read(name, ".stdin"); }
    // From now on the program writes `error` to its error output and exits with 3.
    void fail(const QString& name, const QByteArray& error) const
    {
        QFile file(path(name) + QStringLiteral(".fail"));
        if (file.open(QIODevice::WriteOnly))
            file.write(error);
    }

private:
    QByteArray read(const QString& name, const char* suffix) const
    {
        QFile file(path(name) + QString::fromLatin1(suffix));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    QByteArray m_path;
};

} // namespace pemo::testing
