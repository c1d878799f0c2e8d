/*
 * Builds the sheet's widgets once and then mirrors the controller's state into them. Input travels
 * one way, from a widget's signal to a controller setter or action; the controller's changed
 * signal brings the result back through refresh, which rewrites the widgets from the current
 * state. When the planned actions are replaced, buildRows first opens the pickers of the conflicts
 * and then refreshes. The first show opens the controller, and both finishing and destroying the
 * sheet close it.
 */
#include "Sync/SyncSheet.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Parts/ElidedLabel.hpp"
#include "Parts/FormParts.hpp"
#include "Parts/Icons.hpp"
#include "Parts/RememberedGeometry.hpp"
#include "Parts/Tints.hpp"
#include "ServerText.hpp"
#include "Session/SessionModel.hpp"
#include "Sync/SyncPreviewModel.hpp"
#include "Sync/SyncRow.hpp"
#include "Sync/SyncSheetController.hpp"
#include "Sync/SyncSheetTexts.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

constexpr QSize sheetSize{860, 640};

// A symbol called by the text it stands beside.
QLabel* symbolLabel(const QString& symbol, int size, const QColor& color, const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The pixel ratio comes from the parent, so the symbol is rendered for the screen the parent
    // is on when the label is made.
    label->setPixmap(tintedSymbol(symbol, size, color, parent->devicePixelRatioF()));
    label->setAccessibleName(name);
    return label;
}

// The label of a folder row: its symbol and its name in the secondary style.
QWidget* folderLabel(const QString& symbol, const QString& text, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(symbolLabel(symbol, 16, tintColor(Tint::secondary, parent->palette()), text, widget));
    QLabel* name = secondaryLabel(text);
    // Keeps the folder's name on one line beside its symbol.
    name->setWordWrap(false);
    layout->addWidget(name);
    return widget;
}

// A large symbol with a title and an optional text under it, in the middle of the area.
QWidget* placeholder(const QString& symbol, const QString& title, const QString& text, QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setAccessibleName(title);
    auto* layout = new QVBoxLayout(page);
    // This stretch and the equal one at the end share the spare height and so hold the content in
    // the middle.
    layout->addStretch(1);
    QLabel* icon = symbolLabel(symbol, 40, tintColor(Tint::secondary, parent->palette()), title, page);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    QLabel* heading = plainLabel(title);
    QFont bold = textFont(TextStyle::title3, heading->font());
    bold.setBold(true);
    heading->setFont(bold);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    // The page for folders in sync passes no text and gets only symbol and title.
    if (!text.isEmpty()) {
        QLabel* description = secondaryLabel(text);
        description->setAlignment(Qt::AlignCenter);
        description->setMaximumWidth(520);
        // Centred by the spaces beside it: an aligned item of a box layout is given the height
        // of its one-line size hint, which cuts a wrapped text to a sliver.
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        // The text gets ten of twelve parts of the width, up to its maximum. In the sheet's full
        // inner width of 860 - 36 = 824 that share is well above 520, so the maximum applies and
        // the spaces at the sides divide the rest.
        row->addWidget(description, 10);
        row->addStretch(1);
        layout->addLayout(row);
    }
    layout->addStretch(1);
    return page;
}

} // namespace

// Members are initialised in the order of their declaration, and m_controller is declared before
// m_session. The controller is therefore created while session still holds its pointer; with the
// declarations swapped it would be handed one already moved from.
SyncSheet::SyncSheet(std::shared_ptr<SessionModel> session, QWidget* window)
    : QDialog(window), m_controller(SyncSheetController::create(session)), m_session(std::move(session))
{
    const SyncSheetTexts::Labels labels = SyncSheetTexts::Labels::current();
    setWindowModality(Qt::WindowModal);
    setWindowTitle(labels.title);
    setAccessibleName(labels.title);
    // On a low screen the preview, which scrolls, gives way so that the buttons stay in view.
    setFixedSize(sizeOnScreenOf(window, sheetSize));

    // Everything of the sheet lies in one body, so that one switch turns it all off behind
    // the deletion question.
    m_body = new QWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_body);
    // Widgets made below with the sheet as parent move under m_body when this layout, or one
    // nested in it, takes them in. Disabling m_body reaches them only because of that, so a new
    // control has to go into this layout too.
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);

    QLabel* title = plainLabel(labels.title);
    QFont titleFont = textFont(TextStyle::title2, title->font());
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto* folders = new QGridLayout;
    folders->setHorizontalSpacing(10);
    folders->setVerticalSpacing(6);
    m_localPath = new ElidedLabel(QString(), this);
    m_remotePath = new ElidedLabel(QString(), this);
    for (ElidedLabel* path : {m_localPath, m_remotePath}) {
        // Shortened at the front, so that the end of a long path, the folder itself, stays
        // readable.
        path->setElideMode(Qt::ElideLeft);
        path->setFont(monospaceFont());
    }
    m_localPath->setAccessibleName(labels.local);
    m_remotePath->setAccessibleName(labels.server);
    folders->addWidget(folderLabel(u"laptopcomputer"_s, labels.local, this), 0, 0);
    folders->addWidget(m_localPath, 0, 1);
    folders->addWidget(folderLabel(u"server.rack"_s, labels.server, this), 1, 0);
    folders->addWidget(m_remotePath, 1, 1);
    folders->setColumnStretch(1, 1);
    layout->addLayout(folders);

    auto* options = new QHBoxLayout;
    options->setSpacing(16);
    auto* directionRow = new QHBoxLayout;
    directionRow->setSpacing(6);
    QLabel* directionLabel = plainLabel(labels.direction);
    directionRow->addWidget(directionLabel);
    m_direction = new QComboBox(this);
    m_direction->setAccessibleName(labels.direction);
    directionLabel->setBuddy(m_direction);
    // The mode is stored as the entry's data. The handler below and refresh both go by that value,
    // so the order of the entries carries no meaning.
    for (const SyncMode mode : allSyncModes)
        m_direction->addItem(displayName(mode), int(mode));
    m_direction->setMaximumWidth(330);
    directionRow->addWidget(m_direction);
    options->addLayout(directionRow);
    m_orphans = new QCheckBox(labels.deleteOrphans, this);
    m_orphans->setAccessibleName(labels.deleteOrphans);
    options->addWidget(m_orphans);
    m_hidden = new QCheckBox(labels.hiddenFiles, this);
    m_hidden->setAccessibleName(labels.hiddenFiles);
    options->addWidget(m_hidden);
    options->addStretch(1);
    layout->addLayout(options);

    auto* ignoreRow = new QHBoxLayout;
    ignoreRow->addWidget(plainLabel(labels.ignore));
    m_excludes = new QLineEdit(this);
    m_excludes->setAccessibleName(labels.ignore);
    ignoreRow->addWidget(m_excludes, 1);
    m_compare = new QPushButton(this);
    // In a dialog a push button is auto-default unless told otherwise and would take Return while
    // it has the focus. Compare and Cancel opt out, so Return stays with Synchronize. The button's
    // title is set in refresh.
    m_compare->setAutoDefault(false);
    ignoreRow->addWidget(m_compare);
    layout->addLayout(ignoreRow);

    auto* watchRow = new QWidget(this);
    // Set on the row rather than the check box, so the help also appears over the stepper and the
    // space beside them.
    watchRow->setToolTip(labels.watchHelp);
    auto* watchLayout = new QHBoxLayout(watchRow);
    watchLayout->setContentsMargins(0, 0, 0, 0);
    watchLayout->setSpacing(12);
    m_watch = new QCheckBox(labels.watch, watchRow);
    m_watch->setAccessibleName(labels.watch);
    watchLayout->addWidget(m_watch);
    m_interval = new QSpinBox(watchRow);
    m_interval->setRange(SyncSheetController::minimumInterval, SyncSheetController::maximumInterval);
    const auto [prefix, suffix] = SyncSheetTexts::intervalTitle();
    m_interval->setPrefix(prefix);
    m_interval->setSuffix(suffix);
    watchLayout->addWidget(m_interval);
    watchLayout->addStretch(1);
    layout->addWidget(watchRow);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    m_content = new QStackedWidget(this);
    m_progressPage = new QWidget(m_content);
    auto* progressLayout = new QVBoxLayout(m_progressPage);
    progressLayout->addStretch(1);
    auto* progress = new QProgressBar(m_progressPage);
    // An empty range makes the bar show ongoing activity without a percentage.
    progress->setRange(0, 0);
    progress->setMaximumWidth(320);
    progress->setAccessibleName(labels.comparing);
    progressLayout->addWidget(progress, 0, Qt::AlignHCenter);
    QLabel* comparing = secondaryLabel(labels.comparing);
    comparing->setAlignment(Qt::AlignCenter);
    progressLayout->addWidget(comparing);
    progressLayout->addStretch(1);
    m_notComparedPage = placeholder(u"arrow.triangle.2.circlepath"_s, labels.notComparedTitle, labels.notComparedText,
                                    m_content);
    m_inSyncPage = placeholder(u"checkmark.circle"_s, labels.inSync, QString(), m_content);
    m_model = new SyncPreviewModel(*m_controller, this);
    m_list = new SyncRowList(m_content);
    m_list->setModel(m_model);
    m_list->setAccessibleName(labels.title);
    // The list serves as its own page, without a container around it.
    m_rowsPage = m_list;
    // refresh chooses pages by pointer, so the order in which they are added does not matter.
    for (QWidget* page : {m_progressPage, m_notComparedPage, m_rowsPage, m_inSyncPage})
        m_content->addWidget(page);
    // The only item of this layout with a stretch factor, so height left over goes to the content
    // area.
    layout->addWidget(m_content, 1);

    m_blockedRow = new QWidget(this);
    auto* blockedLayout = new QHBoxLayout(m_blockedRow);
    blockedLayout->setContentsMargins(0, 0, 0, 0);
    const QColor orange = tintColor(Tint::orange, palette());
    // The symbol has no name yet, because the text it stands beside depends on the mode; refresh
    // sets both.
    m_blockedSymbol = symbolLabel(u"exclamationmark.triangle.fill"_s, 16, orange, QString(), m_blockedRow);
    blockedLayout->addWidget(m_blockedSymbol, 0, Qt::AlignTop);
    m_blocked = plainLabel(QString());
    m_blocked->setFont(captionFont());
    // A changed copy of the label's own palette, so that only the text colour differs and the
    // other roles stay as they were.
    QPalette blockedPalette = m_blocked->palette();
    blockedPalette.setColor(QPalette::WindowText, orange);
    m_blocked->setPalette(blockedPalette);
    blockedLayout->addWidget(m_blocked, 1);
    layout->addWidget(m_blockedRow);

    m_error = plainLabel(QString());
    m_error->setFont(captionFont());
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, tintColor(Tint::red, palette()));
    m_error->setPalette(errorPalette);
    layout->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    m_summary = new QLabel(this);
    // Characters that look like markup are shown as they are, not interpreted.
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setFont(captionFont());
    setSecondary(m_summary);
    buttons->addWidget(m_summary);
    buttons->addStretch(1);
    m_cancel = new QPushButton(labels.cancel, this);
    m_cancel->setAccessibleName(labels.cancel);
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    m_synchronize = new QPushButton(labels.synchronize, this);
    m_synchronize->setAccessibleName(labels.synchronize);
    m_synchronize->setDefault(true);
    buttons->addWidget(m_synchronize);
    layout->addLayout(buttons);

    // The connections come after the widgets are set up, because filling them can emit too:
    // setRange, for one, moves a value outside the range and reports it. Such a starting value
    // must not overwrite the controller's settings.
    SyncSheetController* controller = m_controller.get();
    connect(m_direction, &QComboBox::activated, this,
            [this](int index) { m_controller->setMode(SyncMode(m_direction->itemData(index).toInt())); });
    connect(m_orphans, &QCheckBox::toggled, this, [this](bool on) { m_controller->setDeleteOrphans(on); });
    connect(m_hidden, &QCheckBox::toggled, this, [this](bool on) { m_controller->setIncludeHidden(on); });
    // textEdited reports only what the user types, not setText, which is why refresh needs no
    // signal blocker for this field.
    connect(m_excludes, &QLineEdit::textEdited, this, [this](const QString& text) { m_controller->setExcludes(text); });
    connect(m_watch, &QCheckBox::toggled, this, [this](bool on) { m_controller->setWatch(on); });
    connect(m_interval, &QSpinBox::valueChanged, this, [this](int minutes) { m_controller->setInterval(minutes); });
    connect(m_compare, &QPushButton::clicked, this, [this] { m_controller->start(&SyncSheetController::compare); });
    // Cancel and the controller's own dismissRequested take different results but the same way
    // out: both end in finished, and that closes the controller.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_synchronize, &QPushButton::clicked, this, [this] { m_controller->start(&SyncSheetController::execute); });
    connect(controller, &SyncSheetController::changed, this, &SyncSheet::refresh);
    connect(controller, &SyncSheetController::actionsReplaced, this, &SyncSheet::buildRows);
    connect(controller, &SyncSheetController::dismissRequested, this, &QDialog::accept);
    connect(this, &QDialog::finished, controller, &SyncSheetController::close);

    // No change has been signalled yet, so the first state is fetched here; until then the Compare
    // button has no title and no page has been chosen.
    refresh();
}

// Also a sheet that goes with its window without closing ends its question.
SyncSheet::~SyncSheet()
{
    // A sheet that finished earlier has already called this through finished, so close() must bear
    // a second call. It runs in the destructor's body, while the widgets and members still exist
    // for a refresh that it might set off.
    m_controller->close();
}

void SyncSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A sheet can be shown more than once. exchange returns the old value and stores true, so the
    // first show sees false and opens the controller, and later ones see true and do nothing.
    if (!std::exchange(m_opened, true))
        m_controller->open();
}

QWidget* SyncSheet::currentPage() const
{
    return m_content->currentWidget();
}

// A persistent editor is also the index's widget, so the pickers are found here once buildRows has
// opened them. Before that, or on a line without a conflict, the cast passes the null on.
ConflictPickers* SyncSheet::pickersAt(int row) const
{
    return qobject_cast<ConflictPickers*>(m_list->indexWidget(m_model->index(row)));
}

// Only conflicts carry widgets of their own: their pickers.
void SyncSheet::buildRows()
{
    // The model must already hold the new actions when this runs, since both the row count and the
    // conflict role are read from it. With four lines and a conflict in row 2, one editor is
    // opened and only pickersAt(2) returns pickers.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row);
        if (index.data(SyncPreviewModel::ConflictRole).toBool())
            m_list->openPersistentEditor(index);
    }
    refresh();
}

// Copies the complete state each time instead of tracking what changed, so it can be called at any
// moment and repeated without harm. It must not write to the controller, or a change would set off
// another refresh.
void SyncSheet::refresh()
{
    const SyncSheetController& c = *m_controller;
    // Behind the deletion question nothing of the sheet can be used: the question's modality
    // holds the mouse and the keys, not a screen reader's press.
    m_body->setEnabled(!c.asking());
    // The paths come from the session's panes, not from the controller, and are read anew on each
    // refresh.
    m_localPath->setFullText(m_session->pane(PaneSide::local).path());
    m_remotePath->setFullText(m_session->pane(PaneSide::remote).path());
    {
        // setChecked and setValue emit the same signals as a user's change, and their handlers
        // would write the value back to the controller. The blockers end with this scope, so later
        // input is heard again.
        const QSignalBlocker blocks[] = {QSignalBlocker(m_direction), QSignalBlocker(m_orphans),
                                         QSignalBlocker(m_hidden), QSignalBlocker(m_watch),
                                         QSignalBlocker(m_interval)};
        m_direction->setCurrentIndex(m_direction->findData(int(c.mode())));
        m_orphans->setChecked(c.deleteOrphans());
        m_hidden->setChecked(c.includeHidden());
        m_watch->setChecked(c.watch());
        m_interval->setValue(c.interval());
    }
    // The stepper is called by its whole title, which holds the value it shows.
    if (m_interval->accessibleName() != m_interval->text())
        m_interval->setAccessibleName(m_interval->text());
    // setText moves the cursor to the end. While the user types in the middle of the field, the
    // controller's text already equals the field's, and skipping the call leaves the cursor where
    // it is.
    if (m_excludes->text() != c.excludes())
        m_excludes->setText(c.excludes());
    m_orphans->setEnabled(c.orphansEditable());
    m_watch->setEnabled(c.canWatch());
    // Follows the controller's watch state, not the check box, so the interval can be changed only
    // while watching is on.
    m_interval->setEnabled(c.watch());
    m_compare->setText(c.compareTitle());
    m_compare->setAccessibleName(c.compareTitle());
    m_compare->setEnabled(c.canCompare());

    // The order decides. A running operation hides even an existing preview, and the missing
    // preview is tested before the count, so that zero actions mean in sync only after a
    // comparison. A preview with 0 actions shows the in-sync page, one with 3 shows the rows.
    if (c.busy())
        m_content->setCurrentWidget(m_progressPage);
    else if (!c.hasPreview())
        m_content->setCurrentWidget(m_notComparedPage);
    else if (c.actionCount() == 0)
        m_content->setCurrentWidget(m_inSyncPage);
    else
        m_content->setCurrentWidget(m_rowsPage);

    // The text is set even while the row is hidden, so that it already fits the current mode when
    // the row appears.
    m_blocked->setText(SyncSheetTexts::deletionBlockedText(c.mode()));
    m_blockedSymbol->setAccessibleName(m_blocked->text());
    m_blockedRow->setVisible(c.deletionBlocked());
    m_error->setText(visibleControls(c.error().value_or(QString())));
    // Visibility depends on whether there is an error, not on its text, so an error with an empty
    // text still shows the label.
    m_error->setVisible(c.error().has_value());
    m_summary->setText(c.hasPreview() ? c.summary() : QString());
    m_summary->setVisible(c.hasPreview());
    // As the default button, it also decides whether Return does anything: while it is disabled,
    // Return starts nothing.
    m_synchronize->setEnabled(c.canSynchronize());
}

} // namespace pemo
