/*
 * Shows the waiting changes of a session as rows that are thrown away and built anew on each
 * relevant signal. The entries come from PendingSyncs, which decides from the application state
 * and the session what is to be shown. The buttons change nothing in the banner itself: they call
 * PendingSyncs or AppState, and the rows follow at the next rebuild. The button and text lists are
 * refilled together with the rows, so one index means the same row in all of them.
 */
#include "Sync/PendingSyncBanner.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Parts/ElidedLabel.hpp"
#include "Parts/FormParts.hpp"
#include "Parts/Icons.hpp"
#include "Parts/Tints.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"
#include "Sync/PendingSyncs.hpp"

namespace pemo {

PendingSyncBanner::PendingSyncBanner(std::shared_ptr<AppState> app, std::shared_ptr<SessionModel> session,
                                     QWidget* parent)
    : QWidget(parent), m_app(std::move(app)), m_session(std::move(session))
{
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    connect(m_app.get(), &AppState::pendingSyncChanged, this, &PendingSyncBanner::rebuild);
    connect(m_app.get(), &AppState::syncProfilesChanged, this, &PendingSyncBanner::rebuild);
    connect(m_session.get(), &SessionModel::connectionChanged, this, &PendingSyncBanner::rebuild);
    rebuild();
}

// These are the full texts, even where the label on screen has to cut them.
QStringList PendingSyncBanner::lines() const
{
    return m_lines;
}

void PendingSyncBanner::rebuild()
{
    clearLayout(m_rows);
    // The lists hold plain pointers to buttons of the rows just cleared, so they are emptied in
    // the same go, before the early return below can leave them behind.
    m_previews.clear();
    m_dismisses.clear();
    m_lines.clear();
    const QList<PendingSyncs::Entry> entries = PendingSyncs::entries(*m_app, *m_session);
    // A hidden widget takes no room in its parent's layout, so the banner vanishes entirely when
    // there are no entries.
    setVisible(!entries.isEmpty());
    if (entries.isEmpty())
        return;
    for (const PendingSyncs::Entry& entry : entries) {
        auto* row = new QWidget(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 6, 12, 6);
        layout->setSpacing(10);
        auto* symbol = new QLabel(row);
        // The theme's picture of this symbol is opaque, so it is shown as it is on the tint.
        symbol->setPixmap(symbolIcon(QStringLiteral("arrow.triangle.2.circlepath")).pixmap(QSize(16, 16), devicePixelRatioF()));
        layout->addWidget(symbol);
        const QString text = PendingSyncs::line(entry);
        auto* label = new ElidedLabel(text, row);
        label->setAccessibleName(text);
        label->setFont(captionFont());
        layout->addWidget(label, 1);
        auto* preview = new QPushButton(PendingSyncs::previewTitle(), row);
        preview->setAccessibleName(PendingSyncs::previewTitle() + QLatin1Char(' ') + text);
        layout->addWidget(preview);
        auto* dismiss = new QToolButton(row);
        dismiss->setIcon(symbolIcon(QStringLiteral("xmark")));
        dismiss->setAutoRaise(true);
        dismiss->setAccessibleName(PendingSyncs::dismissTitle());
        dismiss->setToolTip(PendingSyncs::dismissTitle());
        layout->addWidget(dismiss);
        // A copy for the handler: entries is local to this function, while the button lives on
        // after it.
        const SyncProfile profile = entry.profile;
        connect(preview, &QPushButton::clicked, this,
                [this, profile] { PendingSyncs::startPreview(m_session, profile); });
        // The row is not removed here; it goes when a signal of AppState leads to a rebuild
        // without this entry.
        connect(dismiss, &QToolButton::clicked, this, [this, id = profile.id] { m_app->dismissPendingSync(id); });
        m_rows->addWidget(row);
        m_previews.append(preview);
        m_dismisses.append(dismiss);
        m_lines.append(text);
    }
    // One line below the last row, not one per row: two entries give two rows and a single divider
    // in m_rows, but two items in each list.
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    m_rows->addWidget(divider);
}

void PendingSyncBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor tint = tintColor(Tint::orange, palette());
    // At 12 percent opacity the background stays visible through the tint. The rows are child
    // widgets and are painted over it.
    tint.setAlphaF(0.12f);
    painter.fillRect(rect(), tint);
}

} // namespace pemo
