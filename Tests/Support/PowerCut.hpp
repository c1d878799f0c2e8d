#pragma once

// Runs a program under the power-cut library (Tests/Support/PowerCut): the folder it keeps its
// files in is put back, at a counted operation, to what a disk that keeps only flushed state
// would hold, and the program is killed there. A test first runs the program through once to
// learn how many operations it counts, then cuts at points spread over that count, and after
// each cut checks (and restarts on) what the folder holds.
//
//     PowerCut cut{libraryPath, root, shadow};
//     const PowerCut::Run counting = cut.run(program, args);          // no cut: counts
//     const PowerCut::Run cutOne = cut.run(program, args, counting.operations / 2);
//
// Include as "Support/PowerCut.hpp"; the library's path comes from the build
// ($<TARGET_FILE:PemoPowerCut>).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace pemo::testing {

class PowerCut {
public:
    struct Run {
        bool cut = false;          // killed by the cut
        bool ended = false;        // ended on its own, with exitCode
        int exitCode = -1;
        qint64 operations = 0;     // counted operations of a run that ended on its own
        QStringList lines;         // standard output, line by line
        QByteArray errors;         // standard error
    };

    // root: the folder whose changes are followed; shadow: an empty folder on the same file
    // system, outside root, for the library's copies.
    PowerCut(QString library, QString root, QString shadow)
        : m_library(std::move(library)), m_root(std::move(root)), m_shadow(std::move(shadow))
    {
    }

    // Under AddressSanitizer the runtime must come first among the loaded libraries; the cut
    // library is loaded before it, which the runtime accepts once told.
    static void allowUnderSanitizer(QProcessEnvironment& env)
    {
        QString options = env.value(QStringLiteral("ASAN_OPTIONS"));
        if (!options.isEmpty())
            options += u':';
        env.insert(QStringLiteral("ASAN_OPTIONS"), options + QStringLiteral("verify_asan_link_order=0"));
    }

    // cutAt 0: no cut, the run counts its operations. Waits for the program to end.
    Run run(const QString& program, const QStringList& arguments, qint64 cutAt = 0,
            int timeoutMs = 5 * 60 * 1000) const
    {
        QDir(m_shadow).removeRecursively();
        QDir().mkpath(m_shadow);
        const QString countFile = m_shadow + QStringLiteral(".count");
        QFile::remove(countFile);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QString preload = env.value(QStringLiteral("LD_PRELOAD"));
        env.insert(QStringLiteral("LD_PRELOAD"), preload.isEmpty() ? m_library : m_library + u':' + preload);
        env.insert(QStringLiteral("PEMO_POWERCUT_ROOT"), m_root);
        env.insert(QStringLiteral("PEMO_POWERCUT_SHADOW"), m_shadow);
        env.insert(QStringLiteral("PEMO_POWERCUT_COUNT"), countFile);
        if (cutAt > 0)
            env.insert(QStringLiteral("PEMO_POWERCUT_AT"), QString::number(cutAt));
        allowUnderSanitizer(env);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        Run run;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
        }
        run.errors = process.readAllStandardError();
        run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        run.cut = process.exitStatus() == QProcess::CrashExit && run.errors.contains("power cut\n");
        run.ended = process.exitStatus() == QProcess::NormalExit;
        run.exitCode = process.exitCode();
        QFile count(countFile);
        if (count.open(QIODevice::ReadOnly))
            run.operations = count.readAll().trimmed().toLongLong();
        return run;
    }

private:
    QString m_library;
    QString m_root;
    QString m_shadow;
};

} // namespace pemo::testing
