/*
 * Shows one job of the transfer queue and brings it up to date in refresh(), once at construction
 * and then at every transfersChanged of the app state. P::focusState() picks the job; its id is
 * kept in m_shown, which the Pause and Cancel buttons read when clicked and send to the engine
 * with their operation. Without a job the same symbol and title labels show the idle state, and
 * the rest but the leave button is hidden.
 */
#include "Queue/FocusModeView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "Parts/FormParts.hpp"
#include "Parts/Tints.hpp"
#include "Queue/QueueControl.hpp"
#include "Queue/TransferPresentation.hpp"
#include "State/AppState.hpp"

namespace pemo {

namespace P = TransferPresentation;

namespace {

constexpr int symbolSize = 54;

} // namespace

FocusModeView::FocusModeView(AppState& app, QWidget* parent)
    : QWidget(parent), m_app(app), m_symbol(new QLabel(this)), m_title(new QLabel(this)), m_bar(new QProgressBar(this)),
      m_progress(new QLabel(this)), m_queueLine(new QLabel(this)), m_controls(new QWidget(this)),
      m_pause(new QPushButton(P::pauseTitle(), m_controls)), m_cancel(new QPushButton(P::cancelTitle(), m_controls)),
      m_leave(new QPushButton(P::leaveFocusTitle(), this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(18);
    // This stretch and the one after the items share the spare height, which keeps the block
    // centred vertically.
    layout->addStretch();
    m_symbol->setAlignment(Qt::AlignCenter);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(textFont(TextStyle::title, font()));
    m_title->setAlignment(Qt::AlignCenter);
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setMaximumWidth(420);
    m_bar->setMinimumWidth(240);
    m_progress->setTextFormat(Qt::PlainText);
    m_progress->setForegroundRole(QPalette::PlaceholderText);
    m_queueLine->setTextFormat(Qt::PlainText);
    // The tint is no role of the palette, so it goes into a copy of the label's palette as window
    // text, the role a label draws with by default.
    QPalette tertiary = m_queueLine->palette();
    tertiary.setColor(QPalette::WindowText, tintColor(Tint::tertiary, palette()));
    m_queueLine->setPalette(tertiary);
    auto* controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->addWidget(m_pause);
    controls->addWidget(m_cancel);
    for (QWidget* item : {static_cast<QWidget*>(m_symbol), static_cast<QWidget*>(m_title), static_cast<QWidget*>(m_bar),
                          static_cast<QWidget*>(m_progress), static_cast<QWidget*>(m_queueLine), m_controls,
                          static_cast<QWidget*>(m_leave)})
        layout->addWidget(item, 0, Qt::AlignHCenter);
    layout->addStretch();

    m_pause->setAccessibleName(P::pauseTitle());
    m_cancel->setAccessibleName(P::cancelTitle());
    m_leave->setAccessibleName(P::leaveFocusTitle());
    connect(m_pause, &QPushButton::clicked, this, [this] {
        // The id is read at the click, so the operation goes to the job shown last; a null id
        // means no job, and nothing is sent.
        if (!m_shown.isNull())
            sendToEngine(m_app, {QueueOperation::pause, m_shown});
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (!m_shown.isNull())
            sendToEngine(m_app, {QueueOperation::cancel, m_shown});
    });
    connect(m_leave, &QPushButton::clicked, this, &FocusModeView::leaveRequested);
    // Escape anywhere in the window while the view is shown.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    // Through the button's click(), so that key and mouse share one path to leaveRequested.
    connect(escape, &QShortcut::activated, m_leave, &QPushButton::click);

    connect(&app, &AppState::transfersChanged, this, &FocusModeView::refresh);
    refresh();
}

void FocusModeView::refresh()
{
    const FocusState focus = P::focusState(m_app.transfers(), m_app.transferFigures());
    const bool running = focus.shown.has_value();
    m_shown = running ? focus.shown->id() : QUuid();
    const qreal ratio = devicePixelRatioF();
    if (running) {
        const TransferRecord& record = focus.shown->record;
        m_symbol->setPixmap(tintedSymbol(P::directionSymbol(record.direction, false), symbolSize,
                                         tintColor(Tint::accent, palette()), ratio));
        m_title->setText(P::shownFileName(record));
        m_symbol->setAccessibleName(m_title->text());
        // The bar counts thousandths: a fraction of 0.4567 gives 456. Clamped first, because
        // QProgressBar ignores a value outside its range and would keep the old one.
        m_bar->setValue(int(std::clamp(fraction(record), 0.0, 1.0) * 1000));
        m_progress->setText(P::progressText(*focus.shown));
        const std::optional<QString> line = P::focusLine(focus.running, focus.waiting);
        m_queueLine->setText(line.value_or(QString()));
        // With nothing to say about the queue the line is hidden, so that it takes no room in the
        // layout.
        m_queueLine->setVisible(line.has_value());
    } else {
        m_symbol->setPixmap(tintedSymbol(P::focusIdleSymbol(), symbolSize, tintColor(Tint::green, palette()), ratio));
        m_title->setText(P::focusIdleText());
        m_symbol->setAccessibleName(m_title->text());
        m_queueLine->setVisible(false);
    }
    m_bar->setVisible(running);
    m_progress->setVisible(running);
    m_controls->setVisible(running);
}

} // namespace pemo
