#pragma once

// The one settings object of window, split and column memory. The settings file is read
// once, off the main thread when the program awaits preload() before its first window (else
// on the spot at the first value asked for); a value set is kept in memory at once and written with the others off the main
// thread when nothing was set for quietTime (a window dragged or a divider moved sets one
// at every step). At quit, and when the application object goes, what is pending is written
// before it returns.

#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace pemo {

class WindowSettings final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds quietTime{400};

    // The application's; made with its first use, owned by the application object.
    static WindowSettings& shared();
    ~WindowSettings() override;

    // Reads the file on a worker thread, unless it was read already.
    QCoro::Task<void> preload();

    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    // Writes what is pending and returns once it is in the file.
    void flush();
    // Removes every value, also from the file, at once.
    void clear();

private:
    explicit WindowSettings(QObject* parent);
    void load() const;
    void writePending();

    mutable bool m_loaded = false;
    mutable QHash<QString, QVariant> m_values;
    QHash<QString, QVariant> m_pending;
    QTimer m_quiet;
    QThreadPool m_writer; // one thread, so that writes reach the file in order
};

} // namespace pemo
