/*
 * Builds a settings page that shows a model's state and turns its controls into requests to that
 * model. A control hands a member function of McpSettingsModel to start; the changed signal then
 * runs showModel, which writes the model's values back into the switch, the error, the grants and
 * the log. Bookmarks take a path of their own: bookmarksChanged builds a new set of GrantRows,
 * kept by bookmark id in m_rows, and showModel later updates these in place. The model is loaded
 * again when the page is shown, when the application becomes active with the page visible, and by
 * the reload button.
 */
#include "Settings/McpSettingsPage.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

#include "DateTexts.hpp"
#include "Parts/ElidedLabel.hpp"
#include "Parts/FormParts.hpp"
#include "Parts/Icons.hpp"
#include "ServerText.hpp"
#include "Settings/McpRegistration.hpp"
#include "Settings/SettingsRows.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// A read-only text without scroll bars that is always given the height of its wrapped lines.
// Whatever changes the wrapping has to end in fitHeight, since lines below the edge could not be
// scrolled to.
class SnippetText : public QPlainTextEdit {
public:
    explicit SnippetText(const QString& text)
    {
        setReadOnly(true);
        setPlainText(text);
        setFont(captionMonospaceFont());
        setSecondary(this);
        setFrameShape(QFrame::NoFrame);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Setting the height causes another resize and so another fitHeight. That ends by itself:
        // the width is unchanged, the sum comes out the same, and setting an equal height does
        // nothing.
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fitHeight(); });
        fitHeight();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QPlainTextEdit::resizeEvent(event);
        // A new width wraps the text anew; the layout does not always say so.
        fitHeight();
    }

private:
    // Tall enough for every wrapped line as laid out: a line is taller than the font's line
    // spacing, so counting lines would cut the last one.
    void fitHeight()
    {
        // A block is one paragraph, and its rectangle covers all the lines it wraps into. With a
        // document margin of 4 and three lines of 15.2, the sum is 8 + 45.6 = 53.6, rounded up to
        // 54 so that the last line keeps its fraction.
        qreal height = 2 * document()->documentMargin();
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            height += blockBoundingRect(block).height();
        setFixedHeight(qCeil(height) + 2 * frameWidth());
    }
};

// A title with a Copy button above the text in small monospaced letters.
QWidget* snippet(const QString& title, const QString& text)
{
    const McpSettingsLabels labels = McpSettingsLabels::current();
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->addWidget(plainLabel(title), 1);
    auto* copy = new QPushButton(labels.copy);
    // The page has two of these buttons with the same caption; the title added here tells them
    // apart for a screen reader.
    copy->setAccessibleName(labels.copy + u": "_s + title);
    head->addWidget(copy);
    column->addLayout(head);
    // Read-only text that wraps anywhere, as tall as its lines: long paths stay readable and
    // a selection copies exactly the text.
    auto* body = new SnippetText(text);
    body->setAccessibleName(title);
    column->addWidget(body);
    // The text is captured by value because the parameter is gone by the time of a click. With box
    // as context, the connection ends together with the snippet.
    QObject::connect(copy, &QPushButton::clicked, box, [text] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    });
    return box;
}

QWidget* logRow(const McpLogEntry& entry)
{
    const McpSettingsLabels labels = McpSettingsLabels::current();
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(2);

    auto* first = new QHBoxLayout;
    auto* status = new QLabel;
    status->setPixmap(symbolIcon(entry.success ? u"checkmark.circle"_s : u"xmark.circle"_s).pixmap(16, 16));
    // The icon is the only sign of the outcome, so the words for it go into the accessible name
    // and the tooltip.
    status->setAccessibleName(entry.success ? labels.done : labels.refusedOrFailed);
    status->setToolTip(status->accessibleName());
    first->addWidget(status);
    auto* headline = new ElidedLabel(mcpLogHeadline(entry));
    headline->setFont(monospaceFont());
    first->addWidget(headline, 1);
    QLabel* date = secondaryLabel(shortDateText(entry.date));
    // Kept on one line at its full width; the headline has the stretch and is the one to give way
    // in a narrow window.
    date->setWordWrap(false);
    first->addWidget(date);
    column->addLayout(first);

    auto* second = new ElidedLabel(mcpLogDetail(entry));
    second->setFont(captionMonospaceFont());
    setSecondary(second);
    // The label may be shortened to fit, so the tooltip is made from the entry's own detail.
    second->setToolTip(plainToolTip(entry.detail));
    second->setObjectName(u"detail"_s);
    column->addWidget(second);
    return row;
}

} // namespace

// m_model is created from m_app, because the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so m_app has to stay declared before m_model.
McpSettingsPage::McpSettingsPage(std::shared_ptr<AppState> app, QWidget* parent)
    : QWidget(parent), m_app(std::move(app)),
      m_model(McpSettingsModel::create(m_app->db(), m_app->prompts().shared_from_this(), QDir::homePath()))
{
    const McpSettingsLabels labels = McpSettingsLabels::current();
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);

    // The switch, what it means, and the last failure.
    auto* top = new QGroupBox;
    auto* topLayout = new QVBoxLayout(top);
    m_enabled = new QCheckBox(labels.masterSwitch);
    topLayout->addWidget(m_enabled);
    topLayout->addWidget(note(u"info.circle"_s, labels.explanation));
    m_error = plainLabel(QString());
    m_error->setObjectName(u"error"_s);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_error->setPalette(red);
    m_error->hide();
    topLayout->addWidget(m_error);
    layout->addWidget(top);
    // The switch shows what is stored: it moves only with the reload after the write.
    connect(m_enabled, &QCheckBox::clicked, this, [this](bool on) {
        {
            // Qt has already flipped the box when clicked arrives, so it is set back to the
            // model's value while "on" keeps the user's wish. With the model at off, a click gives
            // on = true, the box returns to off, and true is handed to setEnabled. If the write
            // fails, the box therefore never showed a state that was not reached.
            const QSignalBlocker blocker(m_enabled);
            m_enabled->setChecked(m_model->enabled());
        }
        m_model->start(&McpSettingsModel::setEnabled, on);
    });

    m_shared = new QGroupBox(labels.sharedHeader);
    m_sharedRows = new QVBoxLayout(m_shared);
    layout->addWidget(m_shared);

    auto* setup = new QGroupBox(labels.setupHeader);
    auto* setupLayout = new QVBoxLayout(setup);
    // Read once for both snippets, so the command and the configuration name the same helper.
    const QString helper = mcpHelperPath();
    setupLayout->addWidget(snippet(labels.commandTitle, registrationCommand(helper)));
    setupLayout->addWidget(snippet(labels.configurationTitle, registrationJson(helper)));
    setupLayout->addWidget(secondaryLabel(labels.keyringNote));
    layout->addWidget(setup);

    auto* log = new QGroupBox(labels.logHeader);
    auto* logLayout = new QVBoxLayout(log);
    // The rows have a layout of their own, so showLog can empty it without touching the buttons
    // below.
    m_logRows = new QVBoxLayout;
    logLayout->addLayout(m_logRows);
    auto* buttons = new QHBoxLayout;
    auto* reloadButton = new QPushButton(labels.reload);
    m_clearLog = new QPushButton(labels.clearLog);
    buttons->addWidget(reloadButton);
    buttons->addWidget(m_clearLog);
    buttons->addStretch(1);
    logLayout->addLayout(buttons);
    layout->addWidget(log);
    layout->addStretch(1);
    connect(reloadButton, &QPushButton::clicked, this, &McpSettingsPage::reload);
    connect(m_clearLog, &QPushButton::clicked, this, [this] { m_model->start(&McpSettingsModel::clearLog); });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scrollPage(content, SettingsLabels::current().aiTab));

    connect(m_model.get(), &McpSettingsModel::changed, this, &McpSettingsPage::showModel);
    connect(m_app.get(), &AppState::bookmarksChanged, this, &McpSettingsPage::showBookmarks);
    // Rows the helper wrote meanwhile appear when the user comes back.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // A hidden page is left alone here; showEvent loads it once it is shown.
        if (state == Qt::ApplicationActive && isVisible())
            reload();
    });
    // The rows have to exist before showModel goes through m_rows to bring them up to date.
    showBookmarks();
    showModel();
}

McpSettingsPage::~McpSettingsPage() = default;

// Loads on every showing, not just the first, so changes stored while the page was hidden turn up.
void McpSettingsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    reload();
}

// Draws nothing itself; the page follows when the model sends changed.
void McpSettingsPage::reload()
{
    m_model->start(&McpSettingsModel::load);
}

void McpSettingsPage::showBookmarks()
{
    const QList<Bookmark>& bookmarks = m_app->bookmarks();
    // The lists are read again after every connection, save and trusted key; rows built anew
    // would take away a field being typed in.
    if (m_shownBookmarks == bookmarks)
        return;
    m_shownBookmarks = bookmarks;
    // Layout and map are emptied together: showModel goes through m_rows and would otherwise reach
    // rows already taken off the page. A folder still being typed in an old row is handed over by
    // the destructor of GrantRows.
    clearLayout(m_sharedRows);
    m_rows.clear();
    if (bookmarks.isEmpty())
        m_sharedRows->addWidget(secondaryLabel(McpSettingsLabels::current().noBookmarks));
    for (const Bookmark& bookmark : bookmarks) {
        auto* rows = new GrantRows(bookmark, m_model);
        m_rows.insert(bookmark.id, rows);
        m_sharedRows->addWidget(rows);
        // A change of bookmarks need not come with a change of the model, so new rows get their
        // values at once instead of waiting for showModel.
        rows->showGrant(m_model->grant(bookmark.id));
    }
}

void McpSettingsPage::showModel()
{
    {
        const QSignalBlocker blocker(m_enabled);
        m_enabled->setChecked(m_model->enabled());
    }
    m_error->setVisible(m_model->error().has_value());
    m_error->setText(visibleControls(m_model->error().value_or(QString())));
    // With the switch off the grants are greyed out but stay in view with their values; disabling
    // the group disables every control in it.
    m_shared->setEnabled(m_model->enabled());
    // The rows are updated, not rebuilt, so a field in one of them keeps its focus and typed text
    // when the model changes.
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
        it.value()->showGrant(m_model->grant(it.key()));
    showLog();
}

void McpSettingsPage::showLog()
{
    // Log rows take no input, so unlike the bookmark rows they can be thrown away and built again
    // at each change of the model.
    clearLayout(m_logRows);
    const QList<McpLogEntry>& entries = m_model->entries();
    if (entries.isEmpty())
        m_logRows->addWidget(secondaryLabel(McpSettingsLabels::current().noAccess));
    for (const McpLogEntry& entry : entries)
        m_logRows->addWidget(logRow(entry));
    m_clearLog->setEnabled(!entries.isEmpty());
}

// Creates the controls without values; showGrant has to follow, as in showBookmarks. Each row
// holds its own shared pointer to the model because the page's members are gone before its child
// widgets are destroyed, and the destructor here still needs the model.
GrantRows::GrantRows(const Bookmark& bookmark, std::shared_ptr<McpSettingsModel> model, QWidget* parent)
    : QWidget(parent), m_bookmark(bookmark), m_model(std::move(model))
{
    const McpSettingsLabels labels = McpSettingsLabels::current();
    setObjectName(u"grant:"_s + bookmark.id.toString(QUuid::WithoutBraces));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);

    auto* pickerRow = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    QLabel* name = plainLabel(bookmark.displayName());
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    names->addWidget(name);
    names->addWidget(secondaryLabel(bookmark.subtitle()));
    pickerRow->addLayout(names, 1);
    m_access = new QComboBox(this);
    // Each item carries the id of its access level. Choosing and showing both go by that id, so
    // neither depends on the displayed names or their order.
    for (const McpAccess access : allMcpAccesses)
        m_access->addItem(displayName(access), id(access));
    m_access->setAccessibleName(bookmark.displayName());
    name->setBuddy(m_access);
    pickerRow->addWidget(m_access, 0, Qt::AlignVCenter);
    layout->addLayout(pickerRow);
    // activated comes only from a choice by the user, not from setCurrentIndex in showGrant. An id
    // that fromRaw does not know starts nothing.
    connect(m_access, &QComboBox::activated, this, [this](int index) {
        if (const auto access = fromRaw<McpAccess>(m_access->itemData(index).toString()))
            m_model->start(&McpSettingsModel::setAccess, m_bookmark.id, *access);
    });

    m_details = new QWidget;
    auto* details = new QFormLayout(m_details);
    details->setContentsMargins(16, 0, 0, 0);
    m_serverFolder = new QLineEdit;
    m_serverFolder->setPlaceholderText(serverFolderPlaceholder(bookmark));
    m_serverFolder->setAccessibleName(labels.serverFolder);
    details->addRow(labels.serverFolder, m_serverFolder);
    // Sent on Return and when the field loses focus, so one edit can bring it twice; the modified
    // flag lets the text through once.
    connect(m_serverFolder, &QLineEdit::editingFinished, this, &GrantRows::commitServerFolder);

    auto* folders = new QWidget;
    auto* folderColumn = new QVBoxLayout(folders);
    folderColumn->setContentsMargins(0, 0, 0, 0);
    folderColumn->setSpacing(4);
    // Holds just the folder lines, so showGrant can clear them while the add button below stays.
    m_folders = new QVBoxLayout;
    m_folders->setSpacing(4);
    folderColumn->addLayout(m_folders);
    auto* add = new QPushButton(labels.addFolder);
    connect(add, &QPushButton::clicked, this, [this] { m_model->start(&McpSettingsModel::addFolder, m_bookmark.id); });
    folderColumn->addWidget(add, 0, Qt::AlignRight);
    details->addRow(labels.localFolders, folders);

    m_allowHidden = new QCheckBox(labels.allowHidden);
    details->addRow(m_allowHidden);
    connect(m_allowHidden, &QCheckBox::clicked, this,
            [this](bool on) { m_model->start(&McpSettingsModel::setAllowHidden, m_bookmark.id, on); });
    layout->addWidget(m_details);
}

// Rows are also destroyed when the bookmarks change or the page closes, perhaps in the middle of
// typing. The field is still alive in this body, since child widgets are deleted only afterwards
// by the QWidget destructor.
GrantRows::~GrantRows()
{
    commitServerFolder();
}

void GrantRows::commitServerFolder()
{
    // Only what the user typed is handed over; a value shown from the model is not.
    if (!m_serverFolder->isModified())
        return;
    const McpGrant current = m_model->grant(m_bookmark.id);
    // The typed text is weighed against the stored folder; if committedText returns nothing, no
    // request is made and the field stays marked as modified.
    if (const std::optional<QString> text = committedText(m_serverFolder->text(), current.remoteRoot)) {
        // Cleared before the request, so another call finds nothing left to send. After typing and
        // Return the text is handed over once; the later loss of focus stops at the check above,
        // and so does a showGrant that the request sets off.
        m_serverFolder->setModified(false);
        m_model->start(&McpSettingsModel::commitServerFolder, m_bookmark.id, *text);
    }
}

// Brings the controls in line with the grant, for new rows and after each change of the model. It
// may run while the user is typing, so the folder field is handled apart from the rest.
void GrantRows::showGrant(const McpGrant& grant)
{
    const McpSettingsLabels labels = McpSettingsLabels::current();
    {
        const QSignalBlocker blocker(m_access);
        m_access->setCurrentIndex(m_access->findData(id(grant.access)));
    }
    const bool shown = grant.access != McpAccess::off;
    // Has to come before the details are hidden: hiding takes the focus from the field, and
    // setText below would then replace what was typed before it was handed over.
    if (!shown)
        commitServerFolder();
    m_details->setVisible(shown);
    // Typing is never overwritten.
    if (!m_serverFolder->hasFocus()) {
        // Reached only without focus, when the typed text has had its chance to be committed. The
        // flag is cleared so that a value from the model does not count as typed.
        m_serverFolder->setText(grant.remoteRoot);
        m_serverFolder->setModified(false);
    }
    {
        const QSignalBlocker blocker(m_allowHidden);
        m_allowHidden->setChecked(grant.allowHidden);
    }

    // The folder lines are rebuilt from the grant each time, so a line goes or appears with the
    // model's next change and not with the click itself.
    clearLayout(m_folders);
    if (grant.localFolders.isEmpty()) {
        QLabel* none = secondaryLabel(labels.noLocalFolders);
        none->setAlignment(Qt::AlignRight);
        m_folders->addWidget(none);
    }
    const QString home = QDir::homePath();
    for (const QString& folder : grant.localFolders) {
        auto* line = new QWidget;
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        auto* path = new ElidedLabel(abbreviatedPath(folder, home));
        path->setToolTip(plainToolTip(folder));
        path->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(path, 1);
        auto* remove = new QToolButton;
        remove->setIcon(symbolIcon(u"minus.circle"_s));
        remove->setAutoRaise(true);
        remove->setAccessibleName(labels.removeFolder);
        remove->setToolTip(labels.removeFolder);
        row->addWidget(remove);
        // Removal goes by the full path, not by the abbreviated one on display. It is captured by
        // value because the loop's reference does not last until the click.
        connect(remove, &QToolButton::clicked, this,
                [this, folder] { m_model->start(&McpSettingsModel::removeFolder, m_bookmark.id, folder); });
        m_folders->addWidget(line);
    }
}

} // namespace pemo
