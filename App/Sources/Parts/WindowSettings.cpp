/*
 * Reads are answered from a hash filled from the file; a changed value enters that hash and a
 * second one of pending values, and restarts a timer. When the timer runs out, or on flush(), the
 * pending values go as one batch to the writer pool.
 */
#include "Parts/WindowSettings.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>

#include "Async/Background.hpp"

namespace pemo {

namespace {

QSettings file()
{
    return QSettings(QStringLiteral("ftp-pemo"), QStringLiteral("ftp-pemo"));
}

QHash<QString, QVariant> readFile()
{
    const QSettings settings = file();
    QHash<QString, QVariant> values;
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

} // namespace

WindowSettings& WindowSettings::shared()
{
    static QPointer<WindowSettings> instance;
    // The pointer turns null when the application object deletes the instance, so a later call
    // makes a new one.
    if (!instance)
        instance = new WindowSettings(QCoreApplication::instance());
    return *instance;
}

WindowSettings::WindowSettings(QObject* parent) : QObject(parent)
{
    m_writer.setMaxThreadCount(1);
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quietTime);
    connect(&m_quiet, &QTimer::timeout, this, &WindowSettings::writePending);
    if (auto* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &WindowSettings::flush);
}

WindowSettings::~WindowSettings() { flush(); }

QCoro::Task<void> WindowSettings::preload()
{
    if (m_loaded)
        co_return;
    // The object may be destroyed while the worker reads, so after the await it is reached only
    // through this guarded pointer.
    QPointer<WindowSettings> self(this);
    auto reading = background({}, [](std::stop_token) { return readFile(); });
    QHash<QString, QVariant> values = co_await std::move(reading);
    // A value asked for meanwhile had the file read on the spot.
    if (self && !self->m_loaded) {
        self->m_values = std::move(values);
        self->m_loaded = true;
    }
}

void WindowSettings::load() const
{
    if (m_loaded)
        return;
    m_loaded = true;
    m_values = readFile();
}

QVariant WindowSettings::value(const QString& key) const
{
    load();
    return m_values.value(key);
}

void WindowSettings::setValue(const QString& key, const QVariant& value)
{
    load();
    // An equal value still passes while its key is pending, which just restarts the quiet time.
    if (m_values.value(key) == value && !m_pending.contains(key))
        return;
    m_values.insert(key, value);
    m_pending.insert(key, value);
    m_quiet.start();
}

void WindowSettings::writePending()
{
    m_quiet.stop();
    if (m_pending.isEmpty())
        return;
    // The batch moves into the task and leaves m_pending empty for new values; the worker touches
    // no member.
    m_writer.start([values = std::exchange(m_pending, {})] {
        QSettings settings = file();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
    });
}

void WindowSettings::flush()
{
    writePending();
    m_writer.waitForDone();
}

void WindowSettings::clear()
{
    m_quiet.stop();
    m_pending.clear();
    // A batch already handed over must finish first, or it could write its values back after the
    // file was cleared.
    m_writer.waitForDone();
    m_values.clear();
    m_loaded = true;
    QSettings settings = file();
    settings.clear();
    settings.sync();
}

} // namespace pemo
