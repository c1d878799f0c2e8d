/*
 * Builds the tabs once in the constructor and then keeps their controls and lists in step with
 * AppState. A change made by the user goes through changeSettings into AppState, and
 * settingsChanged brings the stored values back through showSettings. The synchronisation and host
 * lists are emptied and built anew whenever AppState reports a change, so their rows hold no state
 * of their own. The builders create the controls and row layouts that the show functions write
 * into, so they must run first. What a button starts is left to SettingsActions or to a hook of
 * the owner.
 */
#include "Settings/SettingsWindow.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Parts/ElidedLabel.hpp"
#include "Parts/FormParts.hpp"
#include "Parts/Icons.hpp"
#include "Parts/StandaloneWindow.hpp"
#include "Settings/McpSettingsPage.hpp"
#include "Settings/SettingsActions.hpp"
#include "Settings/SettingsRows.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Hands back two things: the box as the result, and its layout through the reference, so that the
// caller can fill it. The box has no parent yet; it gets one when page() puts it into the layout
// of the tab.
QGroupBox* section(const QString& header, QVBoxLayout*& layout)
{
    auto* box = new QGroupBox(header);
    layout = new QVBoxLayout(box);
    return box;
}

// A tab: its sections from the top, in a scroll area for small screens.
QWidget* page(const QString& title, const QList<QWidget*>& sections)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    for (QWidget* section : sections)
        layout->addWidget(section);
    // The stretch takes the spare height. Without it a short tab would spread its sections over
    // the whole page.
    layout->addStretch(1);
    return scrollPage(content, title);
}

// A row of lines on the left and a Remove button on the right.
QWidget* removableRow(const QList<QWidget*>& lines, QPushButton*& remove)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    for (QWidget* line : lines)
        column->addWidget(line);
    // The stretch factor of 1 gives the lines all the spare width, while the button keeps its
    // natural size at the right edge.
    layout->addLayout(column, 1);
    // Handed out through the reference, unconnected: which entry the button removes is known only
    // to the caller.
    remove = new QPushButton(SettingsLabels::current().remove);
    layout->addWidget(remove, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

// The hooks are moved into the member before the body runs, because privacy() already asks whether
// reveal is set.
SettingsWindow::SettingsWindow(std::shared_ptr<AppState> app, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), m_app(std::move(app)), m_hooks(std::move(hooks))
{
    const SettingsLabels t = SettingsLabels::current();
    setWindowTitle(t.windowTitle);
    setObjectName(u"settings"_s);
    resize(600, 520);
    setUpStandaloneWindow(this);

    m_tabs = new QTabWidget;
    m_tabs->setAccessibleName(windowTitle());
    // Each of these calls also fills member pointers: general() the controls of the first tab,
    // syncs() m_syncRows, security() its two boxes and m_hostRows. The show functions use those
    // pointers without a null check, so no tab may be left out or built after the first
    // showSettings().
    m_tabs->addTab(general(), symbolIcon(u"gearshape"_s), t.generalTab);
    m_tabs->addTab(syncs(), symbolIcon(u"arrow.triangle.2.circlepath"_s), t.syncTab);
    m_tabs->addTab(security(), symbolIcon(u"lock.shield"_s), t.securityTab);
    m_tabs->addTab(privacy(), symbolIcon(u"hand.raised"_s), t.privacyTab);
    m_aiPage = new McpSettingsPage(m_app);
    m_tabs->addTab(m_aiPage, symbolIcon(u"sparkles"_s), t.aiTab);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);

    connect(m_app.get(), &AppState::settingsChanged, this, &SettingsWindow::showSettings);
    connect(m_app.get(), &AppState::syncProfilesChanged, this, &SettingsWindow::showSyncProfiles);
    // The title of a synchronisation row is made from its bookmark, so a changed bookmark makes
    // the rows stale even when the profiles stay as they were.
    connect(m_app.get(), &AppState::bookmarksChanged, this, &SettingsWindow::showSyncProfiles);
    connect(m_app.get(), &AppState::knownHostsChanged, this, &SettingsWindow::showKnownHosts);
    // The signals report later changes only; these calls put in the state that exists when the
    // window opens.
    showSettings();
    showSyncProfiles();
    showKnownHosts();
}

// The one way from a control into the settings. It takes a copy of the current settings, lets the
// caller alter its one field and hands the whole set back. The copy is made anew for each change,
// so fields that were altered elsewhere in the meantime are kept.
void SettingsWindow::changeSettings(const std::function<void(AppSettings&)>& change)
{
    AppSettings settings = m_app->settings();
    change(settings);
    m_app->setSettings(settings);
}

QWidget* SettingsWindow::general()
{
    const SettingsLabels t = SettingsLabels::current();

    QVBoxLayout* appearance = nullptr;
    QGroupBox* appearanceBox = section(t.appearanceHeader, appearance);
    m_singlePane = new QCheckBox(t.singlePane);
    m_showHidden = new QCheckBox(t.showHidden);
    appearance->addWidget(m_singlePane);
    appearance->addWidget(m_showHidden);
    appearance->addWidget(secondaryLabel(t.appearanceCaption));
    // toggled is emitted for setChecked() from code as well as for a click, which is why
    // showSettings() blocks the signals while it fills in the boxes.
    connect(m_singlePane, &QCheckBox::toggled, this,
            [this](bool on) { changeSettings([on](AppSettings& s) { s.singlePaneMode = on; }); });
    connect(m_showHidden, &QCheckBox::toggled, this,
            [this](bool on) { changeSettings([on](AppSettings& s) { s.showHiddenFiles = on; }); });

    QVBoxLayout* transfer = nullptr;
    QGroupBox* transferBox = section(t.transferHeader, transfer);
    auto* stepperRow = new QHBoxLayout;
    m_concurrentLabel = new QLabel;
    m_concurrentLabel->setTextFormat(Qt::PlainText);
    m_concurrent = new QSpinBox;
    // The control can yield only 1 to 8. A stored value outside that is shown as the nearest
    // bound: a 12 appears as 8 in the box.
    m_concurrent->setRange(1, 8);
    m_concurrent->setSingleStep(1);
    m_concurrentLabel->setBuddy(m_concurrent);
    stepperRow->addWidget(m_concurrentLabel, 1);
    stepperRow->addWidget(m_concurrent);
    transfer->addLayout(stepperRow);
    transfer->addWidget(secondaryLabel(t.transferCaption));
    // Fires for each step of the value and not just when editing ends, so going from 2 to 5 with
    // the arrow stores 3, 4 and 5 in turn.
    connect(m_concurrent, &QSpinBox::valueChanged, this,
            [this](int value) { changeSettings([value](AppSettings& s) { s.defaultConcurrentTransfers = value; }); });

    QVBoxLayout* editing = nullptr;
    QGroupBox* editingBox = section(t.editingHeader, editing);
    auto* editorForm = new QFormLayout;
    m_editor = new QComboBox;
    // The raw id travels with each entry as its item data. The handler below and findData() in
    // showSettings() both go by this id, so neither the order of the entries nor their translated
    // names matter.
    for (const AppSettings::Editor editor : allEditors)
        m_editor->addItem(displayName(editor), id(editor));
    m_editor->setAccessibleName(t.editorPicker);
    editorForm->addRow(t.editorPicker, m_editor);
    editing->addLayout(editorForm);
    m_confirmDeletes = new QCheckBox(t.confirmDeletes);
    editing->addWidget(m_confirmDeletes);
    // activated comes only from a choice of the user, never from setCurrentIndex(). An id that
    // fromRaw cannot turn into an editor leaves the setting untouched.
    connect(m_editor, &QComboBox::activated, this, [this](int index) {
        const auto editor = fromRaw<AppSettings::Editor>(m_editor->itemData(index).toString());
        if (editor)
            changeSettings([editor](AppSettings& s) { s.editor = *editor; });
    });
    connect(m_confirmDeletes, &QCheckBox::toggled, this,
            [this](bool on) { changeSettings([on](AppSettings& s) { s.confirmDeletes = on; }); });

    // The update section shows nothing while updates are not configured.
    return page(t.generalTab, {appearanceBox, transferBox, editingBox});
}

QWidget* SettingsWindow::syncs()
{
    const SettingsLabels t = SettingsLabels::current();
    // The box stays empty here; showSyncProfiles() fills the layout that is kept in m_syncRows.
    QGroupBox* watched = section(t.watchedHeader, m_syncRows);

    auto* other = new QGroupBox;
    auto* otherLayout = new QVBoxLayout(other);
    otherLayout->addWidget(note(u"info.circle"_s, t.watchedNote));
    auto* checkAll = new QPushButton(t.checkAllNow);
    otherLayout->addWidget(checkAll, 0, Qt::AlignLeft);
    connect(checkAll, &QPushButton::clicked, this, [this] {
        // Hooks may be left out, and calling an empty std::function throws, so the click does
        // nothing without one.
        if (m_hooks.checkAllNow)
            m_hooks.checkAllNow();
    });
    return page(t.syncTab, {watched, other});
}

QWidget* SettingsWindow::security()
{
    const SettingsLabels t = SettingsLabels::current();

    QVBoxLayout* capture = nullptr;
    QGroupBox* captureBox = section(t.captureHeader, capture);
    // No handler is connected to these two boxes: showSettings() displays the stored values and
    // nothing here writes them.
    m_protectCredentials = new QCheckBox(t.protectCredentials);
    m_hideWindows = new QCheckBox(t.hideWindows);
    // Stored, but there is nothing on Linux they could switch on.
    m_protectCredentials->setEnabled(false);
    m_hideWindows->setEnabled(false);
    capture->addWidget(m_protectCredentials);
    capture->addWidget(m_hideWindows);
    capture->addWidget(note(u"info.circle"_s, t.captureUnavailable));

    // As with the synchronisations, only the layout is kept; showKnownHosts() puts the rows in.
    QGroupBox* hosts = section(t.knownKeysHeader, m_hostRows);

    auto* other = new QGroupBox;
    auto* otherLayout = new QVBoxLayout(other);
    otherLayout->addWidget(note(u"key"_s, t.keyringNote));
    return page(t.securityTab, {captureBox, hosts, other});
}

QWidget* SettingsWindow::privacy()
{
    const SettingsLabels t = SettingsLabels::current();

    auto* data = new QGroupBox;
    auto* dataLayout = new QVBoxLayout(data);
    auto* statement = note(u"checkmark.shield"_s, t.privacyStatement);
    // The statement itself is body text.
    for (QLabel* label : statement->findChildren<QLabel*>())
        label->setPalette(statement->palette());
    dataLayout->addWidget(statement);
    auto* form = new QFormLayout;
    auto* location = new QLabel(databaseFolder());
    location->setObjectName(u"databaseLocation"_s);
    // A folder name may hold characters that look like markup; as plain text the path is shown and
    // copied exactly as it is.
    location->setTextFormat(Qt::PlainText);
    location->setTextInteractionFlags(Qt::TextSelectableByMouse);
    location->setFont(captionMonospaceFont());
    location->setWordWrap(true);
    location->setAccessibleName(t.location);
    form->addRow(t.location, location);
    dataLayout->addLayout(form);
    auto* show = new QPushButton(t.showInFileManager);
    dataLayout->addWidget(show, 0, Qt::AlignLeft);
    // The handler below calls reveal without a check and relies on the button being disabled when
    // the hook is empty. Once is enough, since m_hooks is not changed after construction.
    show->setEnabled(bool(m_hooks.reveal));
    connect(show, &QPushButton::clicked, this, [this] { m_hooks.reveal(PemoDatabase::defaultURL()); });

    QVBoxLayout* history = nullptr;
    QGroupBox* historyBox = section(t.historyHeader, history);
    auto* clearHistory = new QPushButton(t.clearHistory);
    auto* clearFinished = new QPushButton(t.clearFinished);
    history->addWidget(clearHistory, 0, Qt::AlignLeft);
    history->addWidget(clearFinished, 0, Qt::AlignLeft);
    // The button only starts the action with the state it works on; this tab shows no history and
    // so has nothing to refresh.
    connect(clearHistory, &QPushButton::clicked, this,
            [this] { SettingsActions::start(SettingsActions::clearHistory, m_app); });
    connect(clearFinished, &QPushButton::clicked, this,
            [this] { SettingsActions::start(SettingsActions::clearFinishedTransfers, m_app); });
    return page(t.privacyTab, {data, historyBox});
}

// Copies the settings into the controls, one way only. It runs once at construction and then on
// each settingsChanged, including one that a control of this window has caused.
void SettingsWindow::showSettings()
{
    const AppSettings& s = m_app->settings();
    // Without the blockers, setChecked() and setValue() would emit their signals and send the
    // value just read back through changeSettings(), in the middle of this update. They last until
    // the end of the function.
    const QSignalBlocker b1(m_singlePane), b2(m_showHidden), b3(m_concurrent), b4(m_editor), b5(m_confirmDeletes),
        b6(m_protectCredentials), b7(m_hideWindows);
    m_singlePane->setChecked(s.singlePaneMode);
    m_showHidden->setChecked(s.showHiddenFiles);
    m_concurrent->setValue(int(s.defaultConcurrentTransfers));
    m_concurrentLabel->setText(concurrentTransfersLabel(s.defaultConcurrentTransfers));
    // The label text is made from the current number, so the accessible name has to be renewed
    // together with it.
    m_concurrent->setAccessibleName(m_concurrentLabel->text());
    // findData() gives -1 for an id that is not in the list, and the box then shows no choice.
    m_editor->setCurrentIndex(m_editor->findData(id(s.editor)));
    m_confirmDeletes->setChecked(s.confirmDeletes);
    m_protectCredentials->setChecked(s.protectCredentialDialogs);
    m_hideWindows->setChecked(s.hideFromScreenCapture);
}

void SettingsWindow::showSyncProfiles()
{
    // The rows are always rebuilt as a whole. The layout has to be emptied first, or each call
    // would append a second set below the old one.
    clearLayout(m_syncRows);
    const QList<SyncProfile>& profiles = m_app->syncProfiles();
    if (profiles.isEmpty()) {
        m_syncRows->addWidget(secondaryLabel(SettingsLabels::current().noWatchedSyncs));
        return;
    }
    for (const SyncProfile& profile : profiles) {
        // The bookmark is looked up at each rebuild, so the title follows a renamed one.
        auto* title = new QLabel(watchedSyncTitle(m_app->bookmark(profile.bookmarkID)));
        title->setTextFormat(Qt::PlainText);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto* folders = new ElidedLabel(watchedSyncFolders(profile));
        folders->setFont(captionMonospaceFont());
        setSecondary(folders);
        QLabel* schedule = secondaryLabel(watchedSyncSchedule(profile));
        QPushButton* remove = nullptr;
        QWidget* row = removableRow({title, folders, schedule}, remove);
        row->setObjectName(u"sync:"_s + profile.id.toString(QUuid::WithoutBraces));
        // Every row has a button with the same text; the added title tells a screen reader which
        // synchronisation it removes.
        remove->setAccessibleName(SettingsLabels::current().remove + u' ' + title->text());
        m_syncRows->addWidget(row);
        // The id is copied into the handler, because profile refers into a list of AppState that
        // may have changed by the time of the click.
        connect(remove, &QPushButton::clicked, this, [this, id = profile.id] {
            SettingsActions::start(SettingsActions::removeWatchedSync, m_app, id);
            if (m_hooks.forgetPendingSync)
                m_hooks.forgetPendingSync(id);
        });
    }
}

void SettingsWindow::showKnownHosts()
{
    clearLayout(m_hostRows);
    const QList<KnownHost>& hosts = m_app->knownHosts();
    if (hosts.isEmpty()) {
        m_hostRows->addWidget(secondaryLabel(SettingsLabels::current().noKnownKeys));
        return;
    }
    for (const KnownHost& host : hosts) {
        auto* title = new QLabel(knownHostTitle(host));
        // The title comes from stored host data and must not be read as rich text.
        title->setTextFormat(Qt::PlainText);
        // Read-only and one line: the whole fingerprint can be selected and copied.
        auto* detail = new QLineEdit(knownHostDetail(host));
        detail->setReadOnly(true);
        detail->setFrame(false);
        detail->setFont(captionMonospaceFont());
        setSecondary(detail);
        // A line edit leaves its cursor at the end of the text it is given, which scrolls a long
        // line to its tail. Position 0 shows the beginning.
        detail->setCursorPosition(0);
        detail->setStyleSheet(u"QLineEdit { background: transparent; }"_s);
        detail->setAccessibleName(knownHostTitle(host));
        QPushButton* remove = nullptr;
        QWidget* row = removableRow({title, detail}, remove);
        row->setObjectName(u"host:"_s + host.id());
        remove->setAccessibleName(SettingsLabels::current().remove + u' ' + title->text());
        m_hostRows->addWidget(row);
        // Host and port together name the entry to forget, so the same host on two ports has two
        // independent rows. Both are copied, since the reference does not outlive the loop.
        connect(remove, &QPushButton::clicked, this, [this, name = host.host, port = host.port] {
            SettingsActions::start(SettingsActions::forgetKnownHost, m_app, name, port);
        });
    }
}

} // namespace pemo
