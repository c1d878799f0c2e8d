#pragma once

// Server files opened in a local editor go back to the server on every save: once a second
// the local copies' modification dates are read, and a copy that changed is uploaded as a
// high-priority job, but first the server copy is compared with the state it had when it was
// opened (or last uploaded); when someone else changed it, or its state cannot be read, the
// person is asked before it is overwritten. After a completed upload the server's new state
// becomes the baseline. Records live until the process ends. Main thread only.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "ActivityLog.hpp"
#include "Prompts/Prompts.hpp"
#include "RemoteEditGuard.hpp"
#include "RemoteFileSystem.hpp"
#include "TransferEngine.hpp"

namespace pemo {

// One file opened for editing, found by its local path.
struct RemoteEdit {
    QString localPath;
    QString remotePath;
    QUuid bookmarkID;
    QDateTime lastModified; // of the local copy when last seen changed (or registered)
    std::optional<RemoteEditGuard::Snapshot> baseline; // none: uploaded without a check
    bool checking = false;  // a write-back is under way

    bool operator==(const RemoteEdit&) const = default;
};

class EditWriteBack : public QObject, public std::enable_shared_from_this<EditWriteBack> {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds tick{1000};
    static constexpr std::chrono::milliseconds pollPause{500};
    static constexpr int pollPasses = 1200;

    struct Dependencies {
        std::function<QCoro::Task<std::shared_ptr<RemoteFileSystem>>(QUuid)> connection;
        std::shared_ptr<TransferEngine> engine;
        std::shared_ptr<ActivityLog> log;
        std::shared_ptr<Prompts> prompts;
    };

    static std::shared_ptr<EditWriteBack> create(Dependencies dependencies);

    // Registers the local copy (replacing an earlier record of the same path) and starts the
    // watch with the first one. `modified` is the copy's date as downloaded; without one the
    // current time stands for it.
    void watch(const QString& localPath, const QString& remotePath, const QUuid& bookmarkID,
               std::optional<RemoteEditGuard::Snapshot> baseline, std::optional<QDateTime> modified);

    const QList<RemoteEdit>& edits() const { return m_edits; }

    // The question before overwriting a changed or unverifiable server copy: "Don't upload"
    // (default and cancel), "Overwrite anyway".
    static AlertSpec overwriteQuestion(const RemoteEdit& edit, const RemoteEditGuard::Verdict& verdict);

    // One look at every record's local date, as the timer does it; exposed for tests.
    QCoro::Task<void> checkEdits();

Q_SIGNALS:
    void editsChanged();

private:
    explicit EditWriteBack(Dependencies dependencies);

    RemoteEdit* find(const QString& localPath);
    QCoro::Task<void> writeBack(QString localPath);
    QCoro::Task<RemoteEditGuard::Verdict> verdictFor(RemoteEdit edit);
    QCoro::Task<void> upload(RemoteEdit edit);
    QCoro::Task<void> rebaseline(QString localPath, QUuid job);
    void finish(const QString& localPath);

    Dependencies m_deps;
    QList<RemoteEdit> m_edits;
    QTimer m_timer;
    bool m_readingDates = false;
};

} // namespace pemo
