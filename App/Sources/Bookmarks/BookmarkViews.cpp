/*
 * Builds two dialogs, a form that edits one bookmark and a search box that picks one to connect
 * to. In the form a widget's signal writes to the model, and refresh() then copies the model back
 * to the widgets, so labels, visible rows and buttons follow from one place. That copying must not
 * pass for a new edit, hence the signal blockers and the use of textEdited, which Qt sends only
 * for typing. Quick connect passes its query to the model and rebuilds the list from it under the
 * m_filling flag. Both dialogs close before they send connectRequested.
 */
#include "Bookmarks/BookmarkViews.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "Bookmarks/NewBookmark.hpp"
#include "Parts/FormParts.hpp"
#include "Parts/Icons.hpp"
#include "Parts/RememberedGeometry.hpp"
#include "ServerText.hpp"
#include "State/AppState.hpp"
#include "Window/WindowMemory.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Starts empty; the caller or a later refresh() sets the text.
QLabel* caption(QWidget* parent)
{
    QLabel* label = plainLabel(QString(), parent);
    label->setFont(textFont(TextStyle::caption, label->font()));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A note ("info.circle") or a warning ("exclamationmark.triangle.fill") with its text.
QWidget* notice(const QString& symbol, const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(symbolIcon(symbol).pixmap(16, 16));
    icon->setAlignment(Qt::AlignTop);
    auto* label = plainLabel(text, row);
    label->setObjectName(u"text"_s);
    label->setAccessibleName(text);
    layout->addWidget(icon);
    layout->addWidget(label, 1);
    return row;
}

// Works only on a row made by notice(), whose label is found by the object name given there. The
// accessible name is set along with the text, or a screen reader would go on reading the old one.
void setNoticeText(QWidget* notice, const QString& text)
{
    auto* label = notice->findChild<QLabel*>(u"text"_s);
    label->setText(text);
    label->setAccessibleName(text);
}

QLineEdit* lineEdit(const QString& accessibleName, const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setAccessibleName(accessibleName);
    field->setPlaceholderText(placeholder);
    return field;
}

// Sets the text unless it is already there, so that the cursor of the field being typed in
// stays where it is.
void showText(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

// Each item shows the display name and carries the raw value as its data, which choose() and
// chosen() use, so neither depends on the order of the items. Adding the first item makes it
// current and sends currentIndexChanged; callers connect afterwards and so don't take that for an
// edit.
template <typename Value, size_t n>
QComboBox* picker(const QString& accessibleName, const std::array<Value, n>& values, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setAccessibleName(accessibleName);
    for (const Value value : values)
        box->addItem(displayName(value), toRaw(value));
    return box;
}

// Selects the item that carries this value without telling the box's handlers, which would write
// to the model and call refresh() again from within refresh(). A value that is not among the items
// gives index -1, which leaves the box with no selection.
template <typename Value> void choose(QComboBox* box, Value value)
{
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(box->findData(toRaw(value)));
}

// Needs a current item whose data came from toRaw(), since the result of fromRaw() is dereferenced
// without a check. This holds in the handlers because they run on a user's choice, while choose()
// blocks the signal.
template <typename Value> Value chosen(QComboBox* box)
{
    return *fromRaw<Value>(box->currentData().toString());
}

// Draws a filled disc and, for the chosen colour, a ring inside its edge. The disc spans 2 to 20
// of the 22 pixels. The ring's path is moved in by 1, to 3 and 19, and its pen is 2 wide, so the
// stroke reaches exactly to 2 and 20 and the chosen swatch is no larger than the others.
QIcon swatch(const QString& hex, bool ringed, const QColor& ring)
{
    const int size = 22;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(colorFromHex(hex)));
    const QRectF circle(2, 2, 18, 18);
    painter.drawEllipse(circle);
    if (ringed) {
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
    return QIcon(pixmap);
}

// Hands back two things: the group box as the result and, through the reference, the form layout
// inside it. The box owns the layout, so the pointer is good only as long as the box lives.
QGroupBox* section(const QString& title, QFormLayout*& form, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    return box;
}

} // namespace

// ---- The bookmark editor -----------------------------------------------------------------

BookmarkEditorDialog::BookmarkEditorDialog(std::shared_ptr<AppState> app, std::optional<Bookmark> bookmark,
                                           QWidget* parent)
    : QDialog(parent), m_model(BookmarkEditorModel::create(std::move(app), bookmark ? *bookmark : newBookmark())),
      m_labels(BookmarkEditorLabels::current())
{
    setWindowModality(Qt::WindowModal);
    // On a low screen the form, which scrolls, gives way so that the buttons stay in view.
    setFixedSize(sizeOnScreenOf(parent, QSize(580, 680)));
    setWindowTitle(m_model->title());
    setAccessibleName(m_model->title());
    // Comes before the connections and the first refresh(), which uses the widgets without
    // checking them for null.
    build();
    connect(m_model.get(), &BookmarkEditorModel::changed, this, &BookmarkEditorDialog::refresh);
    // The order matters to the receiver: the bookmark is announced first, then the dialog closes,
    // and only then is the connection asked for. After a plain save connectAfter is false and the
    // last step is left out.
    connect(m_model.get(), &BookmarkEditorModel::saved, this, [this](const Bookmark& bookmark, bool connectAfter) {
        Q_EMIT saved(bookmark);
        accept();
        if (connectAfter)
            Q_EMIT connectRequested(bookmark);
    });
    // QDialog sends finished for accept() as well as reject(), so this one line covers each way
    // the dialog can end.
    connect(this, &QDialog::finished, m_model.get(), &BookmarkEditorModel::close);
    refresh();
    // Comes last so that a change the model reports from here on already reaches refresh().
    m_model->loadStoredSecret();
}

// Also an editor that goes with its window without closing ends its question.
BookmarkEditorDialog::~BookmarkEditorDialog()
{
    // After a normal end, finished has already called close(), so the model gets the call a second
    // time here and must put up with that.
    m_model->close();
}

// Creates the widgets section by section, then the button row and the frame around it all. Name,
// user, region, agent forwarding, start folder on the server, favourite and notes get their values
// here and nowhere else: refresh() doesn't write them, so a change the model made to one of them
// by itself would not show. The other values are left to the first refresh().
void BookmarkEditorDialog::build()
{
    auto* content = new QWidget;
    auto* sections = new QVBoxLayout(content);
    const Bookmark& b = m_model->bookmark();
    // Turns a step that changes the model into a handler that also refreshes the form. The handler
    // passes on whatever arguments the signal brings and holds its own copy of the step, so it
    // outlives build(). It must not fire before build() is done, as refresh() needs the widgets
    // that are still to come.
    const auto edited = [this](auto apply) {
        return [this, apply](auto&&... value) {
            apply(value...);
            refresh();
        };
    };

    // Server
    QFormLayout* server = nullptr;
    sections->addWidget(section(m_labels.serverSection, server, content));
    m_server = server;
    m_name = lineEdit(m_labels.name, m_labels.namePlaceholder, content);
    m_name->setText(b.name);
    connect(m_name, &QLineEdit::textEdited, this, edited([this](const QString& t) { m_model->edit().name = t; }));
    server->addRow(m_labels.name, m_name);

    // Filled by hand and not by picker(), because the item texts come from kindChoice() and not
    // from displayName(). The data is still the raw value, so choose() and chosen() work on it all
    // the same.
    m_kind = new QComboBox(content);
    m_kind->setAccessibleName(m_labels.protocol);
    for (const ProtocolKind kind : allProtocolKinds)
        m_kind->addItem(BookmarkEditorModel::kindChoice(kind), toRaw(kind));
    connect(m_kind, &QComboBox::currentIndexChanged, this,
            edited([this](int) { m_model->setKind(chosen<ProtocolKind>(m_kind)); }));
    server->addRow(m_labels.protocol, m_kind);
    // Empty for now: its text depends on the protocol and is set in refresh().
    m_notImplementedNote = notice(u"info.circle"_s, QString(), content);
    server->addRow(m_notImplementedNote);
    m_ftpWarning = notice(u"exclamationmark.triangle.fill"_s, m_labels.ftpWarning, content);
    server->addRow(m_ftpWarning);

    m_host = lineEdit(QString(), QString(), content);
    m_host->setText(b.host);
    connect(m_host, &QLineEdit::textEdited, this, edited([this](const QString& t) { m_model->edit().host = t; }));
    // The single space is needed. QFormLayout makes no label for an empty string, and refresh()
    // looks the label up with labelForField() to give it the wording for the protocol; without one
    // it would use a null pointer. The user and secret rows do the same.
    server->addRow(u" "_s, m_host);
    m_port = lineEdit(m_labels.port, QString(), content);
    // The text goes to the model as typed, and refresh() replaces it only when it reads as another
    // port than the bookmark's. If the field says 22 and the bookmark comes to hold 21, the field
    // changes to the model's text; while the two agree, the user's typing is left alone.
    connect(m_port, &QLineEdit::textEdited, this, edited([this](const QString& t) { m_model->setPortText(t); }));
    server->addRow(m_labels.port, m_port);
    m_user = lineEdit(QString(), QString(), content);
    m_user->setText(b.username);
    connect(m_user, &QLineEdit::textEdited, this, edited([this](const QString& t) { m_model->edit().username = t; }));
    server->addRow(u" "_s, m_user);
    m_region = lineEdit(m_labels.region, m_labels.regionPlaceholder, content);
    m_region->setText(b.region);
    connect(m_region, &QLineEdit::textEdited, this, edited([this](const QString& t) { m_model->edit().region = t; }));
    server->addRow(m_labels.region, m_region);

    m_plainHTTP = new QCheckBox(m_labels.plainHTTP, content);
    m_plainHTTP->setAccessibleName(m_labels.plainHTTP);
    // The starting state is not set here: refresh() does it with signals blocked, so only a user's
    // click gets to this handler. The certificate box below works the same way.
    connect(m_plainHTTP, &QCheckBox::toggled, this, edited([this](bool on) { m_model->setPlainHTTP(on); }));
    server->addRow(m_plainHTTP);
    m_plainHTTPWarning = notice(u"exclamationmark.triangle.fill"_s, m_labels.plainHTTPWarning, content);
    server->addRow(m_plainHTTPWarning);
    m_certificate = new QCheckBox(m_labels.certificate, content);
    m_certificate->setAccessibleName(m_labels.certificate);
    connect(m_certificate, &QCheckBox::toggled, this,
            edited([this](bool on) { m_model->edit().allowInvalidCertificate = on; }));
    server->addRow(m_certificate);
    m_certificateWarning = notice(u"exclamationmark.triangle.fill"_s, m_labels.certificateWarning, content);
    server->addRow(m_certificateWarning);

    // Authentication
    QFormLayout* auth = nullptr;
    sections->addWidget(section(m_labels.authenticationSection, auth, content));
    m_auth = auth;
    m_method = picker(m_labels.method, allAuthMethods, content);
    connect(m_method, &QComboBox::currentIndexChanged, this,
            edited([this](int) { m_model->edit().authMethod = chosen<AuthMethod>(m_method); }));
    auth->addRow(m_labels.method, m_method);
    // Field and button share one widget, so that refresh() can show or hide them as a single row
    // of the form.
    m_keyRow = new QWidget(content);
    auto* keyLayout = new QHBoxLayout(m_keyRow);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    m_keyFile = lineEdit(m_labels.keyFile, QString(), m_keyRow);
    m_keyFile->setText(b.privateKeyPath);
    connect(m_keyFile, &QLineEdit::textEdited, this,
            edited([this](const QString& t) { m_model->edit().privateKeyPath = t; }));
    auto* chooseKeyButton = new QPushButton(m_labels.choose, m_keyRow);
    chooseKeyButton->setAccessibleName(m_labels.choose + u' ' + m_labels.keyFile);
    // Push buttons in a QDialog are auto-default unless told otherwise, and one with the focus
    // would then take the Return key. It is turned off on the other buttons too, so that Return
    // stays with "Save and connect".
    chooseKeyButton->setAutoDefault(false);
    connect(chooseKeyButton, &QPushButton::clicked, this, &BookmarkEditorDialog::chooseKey);
    keyLayout->addWidget(m_keyFile, 1);
    keyLayout->addWidget(chooseKeyButton);
    auth->addRow(m_labels.keyFile, m_keyRow);
    m_systemSSHNote = notice(u"info.circle"_s, m_labels.systemSSHNote, content);
    auth->addRow(m_systemSSHNote);
    m_agentForwarding = new QCheckBox(m_labels.agentForwarding, content);
    m_agentForwarding->setAccessibleName(m_labels.agentForwarding);
    m_agentForwarding->setChecked(b.agentForwarding);
    connect(m_agentForwarding, &QCheckBox::toggled, this,
            edited([this](bool on) { m_model->edit().agentForwarding = on; }));
    auth->addRow(m_agentForwarding);
    m_secret = lineEdit(QString(), QString(), content);
    m_secret->setEchoMode(QLineEdit::Password);
    // The secret goes one way only, from the field to the model. refresh() changes the label and
    // the placeholder of this field but never puts text in it, so a secret the model has loaded is
    // not shown here, not even as dots.
    connect(m_secret, &QLineEdit::textEdited, this, edited([this](const QString& t) { m_model->setSecret(t); }));
    auth->addRow(u" "_s, m_secret);
    m_removeSecret = new QPushButton(m_labels.removeSecret, content);
    m_removeSecret->setAccessibleName(m_labels.removeSecret);
    m_removeSecret->setAutoDefault(false);
    // Not wrapped in edited(): the form is brought up to date when the model sends changed, not
    // right after the click.
    connect(m_removeSecret, &QPushButton::clicked, this, [this] { m_model->removeStoredSecret(); });
    auth->addRow(m_removeSecret);

    // Folders and transfer
    QFormLayout* folders = nullptr;
    sections->addWidget(section(m_labels.foldersSection, folders, content));
    m_remoteStart = lineEdit(m_labels.remoteStart, m_labels.remoteStartPlaceholder, content);
    m_remoteStart->setText(b.remoteStartPath);
    connect(m_remoteStart, &QLineEdit::textEdited, this,
            edited([this](const QString& t) { m_model->edit().remoteStartPath = t; }));
    folders->addRow(m_labels.remoteStart, m_remoteStart);
    auto* localRow = new QWidget(content);
    auto* localLayout = new QHBoxLayout(localRow);
    localLayout->setContentsMargins(0, 0, 0, 0);
    // Left empty here. refresh() fills it, since the path can also come from the folder question
    // that the model asks.
    m_localStart = lineEdit(m_labels.localStart, m_labels.localStartPlaceholder, localRow);
    connect(m_localStart, &QLineEdit::textEdited, this,
            edited([this](const QString& t) { m_model->edit().localStartPath = t; }));
    auto* chooseFolderButton = new QPushButton(m_labels.choose, localRow);
    chooseFolderButton->setAccessibleName(m_labels.choose + u' ' + m_labels.localStart);
    chooseFolderButton->setAutoDefault(false);
    connect(chooseFolderButton, &QPushButton::clicked, this, [this] { m_model->chooseLocalFolder(); });
    localLayout->addWidget(m_localStart, 1);
    localLayout->addWidget(chooseFolderButton);
    folders->addRow(m_labels.localStart, localRow);
    m_transfers = new QSpinBox(content);
    m_transfers->setRange(1, 8);
    m_transfers->setPrefix(m_labels.transfersPrefix);
    m_transfers->setAccessibleName(m_labels.transfersPrefix.trimmed());
    // Connected after setRange() for a reason: a new spin box stands at 0, so the range 1 to 8
    // moves it to 1 and sends valueChanged. Connected earlier, that would write 1 to the bookmark
    // and call refresh() while later widgets are still null.
    connect(m_transfers, &QSpinBox::valueChanged, this,
            edited([this](int n) { m_model->edit().maxConcurrentTransfers = n; }));
    // The title is in the stepper itself; it stands in the column of the fields around it.
    folders->addRow(u" "_s, m_transfers);
    // Like the other pickers it stands on its first item until refresh() chooses the bookmark's
    // value.
    m_verification = picker(m_labels.verification, allTransferVerifications, content);
    connect(m_verification, &QComboBox::currentIndexChanged, this,
            edited([this](int) { m_model->edit().verification = chosen<TransferVerification>(m_verification); }));
    folders->addRow(m_labels.verification, m_verification);
    m_verificationHint = caption(content);
    folders->addRow(m_verificationHint);
    m_hiddenFiles = picker(m_labels.hiddenFiles, allHiddenFilePolicies, content);
    connect(m_hiddenFiles, &QComboBox::currentIndexChanged, this,
            edited([this](int) { m_model->edit().hiddenFilePolicy = chosen<HiddenFilePolicy>(m_hiddenFiles); }));
    folders->addRow(m_labels.hiddenFiles, m_hiddenFiles);
    // Its text is the same for every choice, so no member is kept for it. The captions for
    // verification and existing files depend on the choice and are set in refresh().
    QLabel* hiddenCaption = caption(content);
    hiddenCaption->setText(m_labels.hiddenFilesCaption);
    folders->addRow(hiddenCaption);
    m_existingFiles = picker(m_labels.existingFiles, allExistingFilePolicies, content);
    connect(m_existingFiles, &QComboBox::currentIndexChanged, this,
            edited([this](int) { m_model->edit().existingFilePolicy = chosen<ExistingFilePolicy>(m_existingFiles); }));
    folders->addRow(m_labels.existingFiles, m_existingFiles);
    m_existingCaption = caption(content);
    folders->addRow(m_existingCaption);

    // Appearance
    QFormLayout* appearance = nullptr;
    sections->addWidget(section(m_labels.appearanceSection, appearance, content));
    m_favorite = new QCheckBox(m_labels.favorite, content);
    m_favorite->setAccessibleName(m_labels.favorite);
    m_favorite->setChecked(b.isFavorite);
    connect(m_favorite, &QCheckBox::toggled, this, edited([this](bool on) { m_model->edit().isFavorite = on; }));
    appearance->addRow(m_favorite);
    auto* colorRow = new QWidget(content);
    auto* colorLayout = new QHBoxLayout(colorRow);
    colorLayout->setContentsMargins(0, 0, 0, 0);
    colorLayout->setSpacing(6);
    // Button i stands for colour choice i, and refresh() relies on the same pairing. The array's
    // size sets the count, so colorChoices() must hold at least as many entries. The buttons
    // aren't checkable; the chosen one is marked by the ring in its icon.
    for (size_t i = 0; i < m_colors.size(); ++i) {
        const QString hex = BookmarkEditorModel::colorChoices()[i];
        auto* button = new QToolButton(colorRow);
        button->setAutoRaise(true);
        button->setIconSize(QSize(22, 22));
        button->setAccessibleName(m_labels.color + u' ' + hex);
        button->setToolTip(hex);
        // The handler keeps its own copy of the colour, as the loop variable is gone by the time
        // of the click.
        connect(button, &QToolButton::clicked, this, edited([this, hex](bool) { m_model->edit().colorHex = hex; }));
        colorLayout->addWidget(button, 0, Qt::AlignVCenter);
        m_colors[i] = button;
    }
    colorLayout->addStretch(1);
    appearance->addRow(m_labels.color, colorRow);
    auto* symbolRow = new QWidget(content);
    auto* symbolLayout = new QHBoxLayout(symbolRow);
    symbolLayout->setContentsMargins(0, 0, 0, 0);
    symbolLayout->setSpacing(4);
    const QColor accent = palette().color(QPalette::Highlight);
    // The chosen symbol gets the highlight colour as a see-through background. A highlight of 0,
    // 120, 215 gives rgba(0, 120, 215, 64), about a quarter opaque. The colour is read once, while
    // the form is built.
    const QString checkedStyle = u"QToolButton { border: none; border-radius: 5px; padding: 2px; }"
                                 u"QToolButton:checked { background: rgba(%1, %2, %3, 64); }"_s.arg(accent.red())
                                     .arg(accent.green())
                                     .arg(accent.blue());
    for (size_t i = 0; i < m_symbols.size(); ++i) {
        const QString symbol = BookmarkEditorModel::symbolChoices()[i];
        auto* button = new QToolButton(symbolRow);
        button->setCheckable(true);
        button->setIcon(symbolIcon(symbol));
        button->setIconSize(QSize(18, 18));
        button->setFixedSize(26, 26);
        button->setStyleSheet(checkedStyle);
        button->setAccessibleName(BookmarkEditorModel::symbolLabel(symbol));
        button->setToolTip(BookmarkEditorModel::symbolLabel(symbol));
        // No button group keeps the choice to one button; refresh() does that by checking the
        // button of the current symbol and unchecking the rest. A click on the chosen symbol first
        // unchecks it, and refresh() checks it again because the bookmark's symbol is still the
        // same.
        connect(button, &QToolButton::clicked, this, edited([this, symbol](bool) { m_model->edit().symbol = symbol; }));
        symbolLayout->addWidget(button, 0, Qt::AlignVCenter);
        m_symbols[i] = button;
    }
    symbolLayout->addStretch(1);
    appearance->addRow(m_labels.symbol, symbolRow);
    m_notes = new QPlainTextEdit(content);
    m_notes->setAccessibleName(m_labels.notes);
    m_notes->setPlainText(b.notes);
    // Tab moves on to the next field, as in the rest of the form, and puts no tab character in the
    // notes.
    m_notes->setTabChangesFocus(true);
    const int line = m_notes->fontMetrics().lineSpacing();
    // Leaves room for two to four lines of text; with a line spacing of 17 the height lies between
    // 46 and 80 pixels.
    m_notes->setMinimumHeight(2 * line + 12);
    m_notes->setMaximumHeight(4 * line + 12);
    // textChanged also fires for text set by the program, so the connection comes after
    // setPlainText(). No refresh() follows, as nothing it draws in this field would change.
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] { m_model->edit().notes = m_notes->toPlainText(); });
    appearance->addRow(m_labels.notes, m_notes);
    sections->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setAccessibleName(windowTitle());
    nameScrollBars(scroll);
    // The form takes the width of the view, so it needs no scrolling sideways and only its height
    // can go beyond what is visible.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hands the form, created without a parent, to the scroll area, which deletes it from now on.
    scroll->setWidget(content);

    // Lies outside the scroll area, so that an error can be seen wherever the form is scrolled to.
    m_error = plainLabel(QString(), this);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_error->setPalette(red);
    m_error->setContentsMargins(12, 4, 12, 0);

    auto* cancel = new QPushButton(m_labels.cancel, this);
    cancel->setAccessibleName(m_labels.cancel);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_cancel = cancel;
    m_save = new QPushButton(m_labels.save, this);
    m_save->setAccessibleName(m_labels.save);
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, [this] { m_model->save(false); });
    m_saveAndConnect = new QPushButton(m_labels.saveAndConnect, this);
    m_saveAndConnect->setAccessibleName(m_labels.saveAndConnect);
    m_saveAndConnect->setDefault(true);
    connect(m_saveAndConnect, &QPushButton::clicked, this, [this] { m_model->save(true); });
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 10, 12, 12);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_save);
    buttons->addWidget(m_saveAndConnect);

    // Everything of the editor lies in one body, so that one switch turns it all off behind
    // its folder question.
    m_body = new QWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_body);
    // Adding the scroll area, the error and the buttons to this layout makes them children of
    // m_body, though they were created with the dialog as parent. Disabling m_body in refresh()
    // reaches them only because of this.
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scroll, 1);
    layout->addWidget(m_error);
    layout->addLayout(buttons);
}

// The window's close button comes through here too, as QDialog turns a close event into reject().
// Returning early leaves the dialog visible, and the close event is then ignored.
void BookmarkEditorDialog::reject()
{
    // The bookmark is being written: stopping here would still store it and hide a failure.
    // A removal of the stored secret runs on by itself.
    if (m_model->isSaving())
        return;
    QDialog::reject();
}

// Brings the widgets in line with the model and never changes the model. It runs after each edit
// made through edited() and each time the model reports a change, possibly in the middle of
// typing, so it must be cheap to repeat and must leave the cursor and half-typed text alone.
void BookmarkEditorDialog::refresh()
{
    const BookmarkEditorModel& model = *m_model;
    // Behind the folder question nothing of the editor can be used: the question's modality
    // holds the mouse and the keys, not a screen reader's press.
    m_body->setEnabled(!model.isChoosingFolder());
    m_cancel->setEnabled(!model.isSaving());
    const Bookmark& b = model.bookmark();
    const BookmarkEditorModel::Rows rows = model.rows();

    choose(m_kind, b.kind);
    setNoticeText(m_notImplementedNote, model.notImplementedNote());
    // Hides the whole row, so that no label or gap is left behind. The field keeps its contents
    // while hidden and shows them again when the protocol changes back.
    m_server->setRowVisible(m_notImplementedNote, rows.notImplementedNote);
    m_server->setRowVisible(m_ftpWarning, rows.ftpWarning);
    // The cast finds the label that addRow() made in build(). What this row is called, and the
    // example in the empty field, depend on the protocol, so both are set each time.
    qobject_cast<QLabel*>(m_server->labelForField(m_host))->setText(model.hostLabel());
    m_host->setAccessibleName(model.hostLabel());
    m_host->setPlaceholderText(model.hostPlaceholder());
    showText(m_host, b.host);
    // Text that reads as no number stays as typed (the port is then 0 and cannot be saved).
    if (BookmarkEditorModel::readPort(m_port->text()).value_or(0) != b.port)
        showText(m_port, model.portText());
    qobject_cast<QLabel*>(m_server->labelForField(m_user))->setText(model.userLabel());
    m_user->setAccessibleName(model.userLabel());
    m_user->setPlaceholderText(model.userPlaceholder());
    m_server->setRowVisible(m_region, rows.region);
    {
        // setChecked() sends toggled when the state changes. Unblocked, that would run the edit
        // handler and start another refresh() inside this one. The braces end the blocking right
        // after the call.
        const QSignalBlocker blocker(m_plainHTTP);
        m_plainHTTP->setChecked(b.plainHTTP);
    }
    m_server->setRowVisible(m_plainHTTP, rows.plainHTTP);
    m_server->setRowVisible(m_plainHTTPWarning, rows.plainHTTPWarning);
    {
        const QSignalBlocker blocker(m_certificate);
        m_certificate->setChecked(b.allowInvalidCertificate);
    }
    m_server->setRowVisible(m_certificate, rows.certificate);
    m_server->setRowVisible(m_certificateWarning, rows.certificateWarning);

    choose(m_method, b.authMethod);
    m_auth->setRowVisible(m_method, rows.sftp);
    m_keyFile->setPlaceholderText(model.keyFilePlaceholder());
    // Also picks up a path that came from chooseKey() and not from the keyboard.
    showText(m_keyFile, b.privateKeyPath);
    m_auth->setRowVisible(m_keyRow, rows.keyFile);
    m_auth->setRowVisible(m_systemSSHNote, rows.systemSSHNote);
    m_auth->setRowVisible(m_agentForwarding, rows.sftp);
    qobject_cast<QLabel*>(m_auth->labelForField(m_secret))->setText(model.secretLabel());
    m_secret->setAccessibleName(model.secretLabel());
    m_secret->setPlaceholderText(model.secretPlaceholder());
    m_auth->setRowVisible(m_removeSecret, rows.removeSecret);

    showText(m_localStart, b.localStartPath);
    {
        const QSignalBlocker blocker(m_transfers);
        // The spin box keeps to its range of 1 to 8. A bookmark holding 12 would show as 8 and
        // still hold 12, because the blocked signal doesn't write the shown number back.
        m_transfers->setValue(int(b.maxConcurrentTransfers));
    }
    choose(m_verification, b.verification);
    m_verificationHint->setText(model.verificationHint());
    choose(m_hiddenFiles, b.hiddenFilePolicy);
    choose(m_existingFiles, b.existingFilePolicy);
    m_existingCaption->setText(model.existingFileCaption());

    // Read anew each time, so the ring goes with the text colour in use at the moment, light or
    // dark.
    const QColor ring = palette().color(QPalette::WindowText);
    for (size_t i = 0; i < m_colors.size(); ++i) {
        const QString& hex = BookmarkEditorModel::colorChoices()[i];
        // The comparison is by exact text, so upper and lower case count as different. A colour
        // that is not among the choices leaves all the swatches without a ring.
        m_colors[i]->setIcon(swatch(hex, b.colorHex == hex, ring));
    }
    for (size_t i = 0; i < m_symbols.size(); ++i)
        m_symbols[i]->setChecked(b.symbol == BookmarkEditorModel::symbolChoices()[i]);

    // With no error the text becomes empty and the label is hidden, which gives its space back to
    // the form.
    m_error->setText(visibleControls(model.error().value_or(QString())));
    m_error->setVisible(model.error().has_value());
    m_save->setEnabled(model.canSave());
    m_saveAndConnect->setEnabled(model.canSaveAndConnect());
}

// Shows the file dialog and returns at once; the answer comes later through fileSelected, which Qt
// doesn't send on cancel. The dialog deletes itself when it closes.
void BookmarkEditorDialog::chooseKey()
{
    auto* dialog = new QFileDialog(this, m_labels.keyFile, QDir::homePath() + u"/.ssh"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // Adds hidden entries to the ones shown by default, so that files and folders whose names
    // begin with a dot can be picked too.
    dialog->setFilter(dialog->filter() | QDir::Hidden);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (path.isEmpty())
            return;
        m_model->edit().privateKeyPath = path;
        // A path set by the program sends no textEdited, so the field and the buttons have to be
        // updated by hand.
        refresh();
    });
    dialog->open();
}

// ---- Quick connect -----------------------------------------------------------------------

namespace {

// Holds the bookmark's id as text without braces, or an empty text for the address row. Writer and
// readers must agree on this form, since selectFromModel() compares the texts.
constexpr int idRole = Qt::UserRole;

// The row is created without a parent, and fill() hands it to the list, which then owns it.
// Symbol, texts and badges stand from left to right, the favourite star before the clock of a
// recent one.
QWidget* resultRow(const Bookmark& bookmark, bool recent, const QuickConnectLabels& labels)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 3, 6, 3);
    auto* symbol = new QLabel(row);
    symbol->setFixedWidth(20);
    QPixmap picture = symbolIcon(bookmark.symbol).pixmap(16, 16);
    // A symbol without a picture gives a null pixmap, which a painter can't draw on; the row then
    // keeps an empty space of the same width, so that the texts still line up.
    if (!picture.isNull()) {
        // The symbol in the bookmark's colour.
        QPainter painter(&picture);
        // SourceIn keeps the transparency of the icon and takes only the colour from the fill, so
        // the shape stays and the space around it remains clear. The default mode would give a
        // filled square.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(picture.rect(), QColor::fromRgb(colorFromHex(bookmark.colorHex)));
    }
    symbol->setPixmap(picture);
    layout->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(plainLabel(bookmark.displayName(), row));
    QLabel* subtitle = caption(row);
    subtitle->setText(bookmark.subtitle());
    // Keeps the row at two lines, however long the subtitle is.
    subtitle->setWordWrap(false);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    const auto badge = [&](const QString& name, const QString& accessible) {
        auto* label = new QLabel(row);
        label->setPixmap(symbolIcon(name).pixmap(14, 14));
        label->setAccessibleName(accessible);
        label->setToolTip(accessible);
        layout->addWidget(label);
    };
    if (bookmark.isFavorite)
        badge(u"star.fill"_s, labels.favorite);
    if (recent)
        badge(u"clock"_s, labels.recent);
    row->setAccessibleName(bookmark.displayName());
    return row;
}

} // namespace

// Lays out the search field, the list and the buttons, then fills the list once. The dialog keeps
// its own model, and both typing and changes in the application state end in fill(), so the list
// is built in one place only.
QuickConnectDialog::QuickConnectDialog(std::shared_ptr<AppState> app, QWidget* parent)
    : QDialog(parent), m_model(app), m_labels(QuickConnectLabels::current())
{
    setWindowModality(Qt::WindowModal);
    // The lists change when a connection is recorded or a bookmark saved elsewhere.
    connect(app.get(), &AppState::bookmarksChanged, this, &QuickConnectDialog::fill);
    connect(app.get(), &AppState::recentsChanged, this, &QuickConnectDialog::fill);
    setFixedSize(520, 380);
    setAccessibleName(m_labels.connect);

    auto* search = new QHBoxLayout;
    search->setContentsMargins(14, 14, 14, 14);
    auto* bolt = new QLabel(this);
    bolt->setPixmap(symbolIcon(u"bolt.horizontal"_s).pixmap(20, 20));
    bolt->setAccessibleName(m_labels.connect);
    search->addWidget(bolt);
    m_query = new QLineEdit(this);
    m_query->setFrame(false);
    m_query->setFont(textFont(TextStyle::searchField, m_query->font()));
    m_query->setPlaceholderText(m_labels.placeholder);
    m_query->setAccessibleName(m_labels.placeholder);
    search->addWidget(m_query, 1);
    // Return in the field reaches the default button, Connect.
    connect(m_query, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model.setQuery(text);
        fill();
    });

    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMinimumHeight(220);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setAccessibleName(m_labels.connect);
    // Passes the user's move in the list to the model. While fill() runs, clearing the list and
    // restoring the selection send this signal too; without the m_filling test they would
    // overwrite the very selection that is about to be restored.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (m_filling || !item)
            return;
        const QString id = item->data(idRole).toString();
        // An empty id means the address row, which the model knows as no selection.
        m_model.setSelection(id.isEmpty() ? std::nullopt : std::optional<QUuid>(QUuid(id)));
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const QString id = item->data(idRole).toString();
        // Sets the selection from the clicked row itself, so that connectChosen() asks the model
        // about this row and not an earlier one.
        m_model.setSelection(id.isEmpty() ? std::nullopt : std::optional<QUuid>(QUuid(id)));
        connectChosen();
    });

    auto* lineTop = new QFrame(this);
    lineTop->setFrameShape(QFrame::HLine);
    lineTop->setFrameShadow(QFrame::Sunken);
    auto* lineBottom = new QFrame(this);
    lineBottom->setFrameShape(QFrame::HLine);
    lineBottom->setFrameShadow(QFrame::Sunken);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(10, 10, 10, 10);
    QLabel* hint = caption(this);
    hint->setText(m_labels.hint);
    hint->setWordWrap(false);
    bottom->addWidget(hint);
    bottom->addStretch(1);
    auto* close = new QPushButton(m_labels.close, this);
    close->setAccessibleName(m_labels.close);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    m_connect = new QPushButton(m_labels.connect, this);
    m_connect->setAccessibleName(m_labels.connect);
    m_connect->setAutoDefault(false);
    m_connect->setDefault(true);
    connect(m_connect, &QPushButton::clicked, this, &QuickConnectDialog::connectChosen);
    bottom->addWidget(close);
    bottom->addWidget(m_connect);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(search);
    layout->addWidget(lineTop);
    layout->addWidget(m_list, 1);
    layout->addWidget(lineBottom);
    layout->addLayout(bottom);

    // Has to wait until the list and the Connect button exist, as it uses both.
    fill();
    m_query->setFocus();
}

// Rebuilds the list from the model, the address row first if there is one. m_filling is set for
// the whole run, so that the list's own signals don't change the model meanwhile.
void QuickConnectDialog::fill()
{
    m_filling = true;
    m_list->clear();
    if (const std::optional<QString> address = m_model.addressRow()) {
        auto* item = new QListWidgetItem(symbolIcon(u"arrow.right.circle"_s), *address, m_list);
        // The empty id marks this row as the address, in contrast to the bookmarks below it.
        item->setData(idRole, QString());
        item->setData(Qt::AccessibleTextRole, *address);
    }
    for (const Bookmark& bookmark : m_model.results()) {
        auto* item = new QListWidgetItem(m_list);
        item->setData(idRole, bookmark.id.toString(QUuid::WithoutBraces));
        // The item has no text of its own, since a widget draws the row, so the name is given here
        // for screen readers.
        item->setData(Qt::AccessibleTextRole, bookmark.displayName());
        QWidget* row = resultRow(bookmark, m_model.isRecent(bookmark.id), m_labels);
        // The list takes the height of a row from the item and not from the widget laid over it.
        // Without this the row would be as low as an empty line and cut off its two texts.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
    // Comes after the rows are in place and before m_filling is cleared, so that the model's
    // choice is shown without being sent back to it.
    selectFromModel();
    m_connect->setEnabled(m_model.canConnect());
    m_filling = false;
}

// With no selection the wanted id is empty, which matches the address row, as that is the row with
// an empty id. If there is no address row, or the selected bookmark is no longer among the
// results, nothing matches and the list ends up without a current row.
void QuickConnectDialog::selectFromModel()
{
    const std::optional<QUuid>& selection = m_model.selection();
    const QString wanted = selection ? selection->toString(QUuid::WithoutBraces) : QString();
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        if (item->data(idRole).toString() == wanted) {
            m_list->setCurrentItem(item);
            return;
        }
    }
    m_list->setCurrentItem(nullptr);
}

// Return, the Connect button and a double click all end here. With no target the dialog stays
// open. Otherwise the bookmark is held in a local copy, the dialog closes, and only then does the
// signal go out, so whatever the window shows next doesn't compete with a modal dialog.
void QuickConnectDialog::connectChosen()
{
    const std::optional<Bookmark> target = m_model.connectTarget();
    if (!target)
        return;
    accept();
    Q_EMIT connectRequested(*target);
}

} // namespace pemo
