/*
 * Asks the user what to do with the files that a transfer would overwrite, in a window-modal
 * dialog around one ConflictPrompt. The constructor builds the widgets from m_model once; after
 * that a click changes the model first and then calls showChoices, which copies the model's state
 * back into the pickers and the summary. The transfer button confirms through the model before the
 * dialog closes, while reject, the finished signal and the destructor cancel through it. follow
 * connects this to a session: it opens a sheet when a new prompt appears and takes the prompt off
 * the session when the sheet finishes.
 */
#include "ConflictSheet.hpp"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "FormParts.hpp"
#include "SessionModel.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// A one-line path cut at its head, so that its end stays visible; the whole path is the
// tooltip.
class HeadElidedLabel : public QLabel {
public:
    HeadElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), m_text(text)
    {
        // Keeps a path that happens to contain markup characters literal instead of letting QLabel
        // guess rich text.
        setTextFormat(Qt::PlainText);
        setToolTip(plainToolTip(text));
        setAccessibleName(text);
        setMinimumWidth(80);
        // Ignored makes the layout disregard the text's own width, so a long path cannot widen the
        // sheet; the minimum above still holds.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(text);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // Shortens from m_text rather than from text(), which may already be cut; otherwise a
        // widened label could not show more of the path again.
        QLabel::setText(fontMetrics().elidedText(m_text, Qt::ElideLeft, width()));
        QLabel::resizeEvent(event);
    }

private:
    QString m_text;
};

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAccessibleName(text);
    return label;
}

// QLabel draws its text with the WindowText role, so that role takes the placeholder colour. The
// colour is copied now, from the palette the label has at this moment.
void makeSecondary(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

// Needs a font sized in points, since pointSizeF() is -1 for one sized in pixels. With 10 points
// and a factor of 1.3 the result is 13 points.
QFont scaled(QFont font, double factor)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

} // namespace

ConflictSheet::ConflictSheet(std::shared_ptr<ConflictPrompt> prompt, QWidget* window)
    : QDialog(window), m_model(std::move(prompt))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(m_model.title());
    setAccessibleName(m_model.title());
    setMinimumSize(640, 420);
    resize(720, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* title = plainLabel(m_model.title(), this);
    QFont bold = scaled(title->font(), 1.3);
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    layout->addWidget(title);

    auto* explanation = plainLabel(ConflictSheetModel::explanation(), this);
    explanation->setWordWrap(true);
    makeSecondary(explanation);
    layout->addWidget(explanation);

    auto* forAll = new QHBoxLayout;
    forAll->setSpacing(8);
    auto* forAllLabel = plainLabel(ConflictSheetModel::forAllLabel(), this);
    forAll->addWidget(forAllLabel);
    // The first three titles must stand in the order of allConflictChoices, because the loop below
    // picks the choice with the same index. The fourth is no single choice but a rule over the
    // rows, hence its own branch.
    const QStringList titles{displayName(ConflictChoice::replace), displayName(ConflictChoice::skip),
                             displayName(ConflictChoice::keepBoth), ConflictSheetModel::replaceNewerTitle()};
    for (qsizetype i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(titles[i], this);
        button->setAccessibleName(ConflictSheetModel::forAllLabel() + u" "_s + titles[i]);
        // Push buttons in a dialog are auto-default unless told otherwise; a focused one would
        // then take the Return key from the transfer button.
        button->setAutoDefault(false);
        button->setFont(scaled(button->font(), 0.9));
        if (i < 3) {
            const ConflictChoice choice = allConflictChoices[size_t(i)];
            connect(button, &QPushButton::clicked, this, [this, choice] {
                m_model.setAll(choice);
                showChoices();
            });
        } else {
            button->setToolTip(ConflictSheetModel::replaceNewerToolTip());
            connect(button, &QPushButton::clicked, this, [this] {
                m_model.replaceNewerOnly();
                showChoices();
            });
        }
        forAll->addWidget(button);
        m_forAll.append(button);
    }
    forAll->addStretch(1);
    layout->addLayout(forAll);

    // Has no parent yet; setWidget() on the scroll area below takes ownership.
    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The rows are built once and the handlers capture the row number, so the model's rows must
    // keep their number and order while the sheet lives. m_pickers is filled in the same order,
    // which lets showChoices use its index as the row.
    for (qsizetype row = 0; row < m_model.rowCount(); ++row) {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        line->setContentsMargins(0, 2, 0, 2);
        auto* text = new QVBoxLayout;
        text->setSpacing(3);
        auto* path = new HeadElidedLabel(m_model.targetPath(row), rows);
        path->setFont(mono);
        text->addWidget(path);
        for (const QString& side : {m_model.sourceLine(row), m_model.targetLine(row)}) {
            auto* label = plainLabel(side, rows);
            label->setFont(scaled(label->font(), 0.85));
            makeSecondary(label);
            text->addWidget(label);
        }
        line->addLayout(text, 1);
        line->addSpacing(8);
        auto* picker = new QComboBox(rows);
        picker->setFixedWidth(150);
        picker->setAccessibleName(m_model.pickerName(row));
        for (const ConflictChoice choice : allConflictChoices)
            picker->addItem(displayName(choice));
        // activated comes from user action and not from setCurrentIndex(), so showChoices can set
        // the pickers without calling back into this handler. The item index is a valid index into
        // allConflictChoices because the items were added from it in order.
        connect(picker, &QComboBox::activated, this, [this, row](int index) {
            m_model.setChoice(row, allConflictChoices[size_t(index)]);
            showChoices();
        });
        line->addWidget(picker);
        rowsLayout->addLayout(line);
        m_pickers.append(picker);
    }
    rowsLayout->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(rows);
    // Lets the rows follow the width of the viewport, which is what makes the path labels resize
    // and shorten themselves.
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(160);
    scroll->setAccessibleName(m_model.title());
    layout->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout;
    m_summary = plainLabel(QString(), this);
    makeSecondary(m_summary);
    bottom->addWidget(m_summary);
    bottom->addStretch(1);
    m_cancel = new QPushButton(ConflictSheetModel::cancelTitle(), this);
    m_cancel->setAccessibleName(ConflictSheetModel::cancelTitle());
    m_cancel->setAutoDefault(false);
    m_transfer = new QPushButton(ConflictSheetModel::transferTitle(), this);
    m_transfer->setAccessibleName(ConflictSheetModel::transferTitle());
    m_transfer->setDefault(true);
    bottom->addWidget(m_cancel);
    bottom->addWidget(m_transfer);
    layout->addLayout(bottom);

    connect(m_cancel, &QPushButton::clicked, this, &ConflictSheet::reject);
    // accept() emits finished, whose handler below calls cancel() even after a confirmed transfer.
    // The answer therefore has to be given first, and cancel() must leave a given answer alone.
    connect(m_transfer, &QPushButton::clicked, this, [this] {
        m_model.transfer();
        accept();
    });
    // Any other way out (Escape, the window closing) cancels the transfer.
    connect(this, &QDialog::finished, this, [this] { m_model.cancel(); });
    // Fills the pickers and the still empty summary, so it has to come after both exist.
    showChoices();
}

// Covers a sheet that is destroyed without finishing, for example together with its parent window,
// so that the prompt does not stay unanswered.
ConflictSheet::~ConflictSheet()
{
    m_model.cancel();
}

void ConflictSheet::reject()
{
    m_model.cancel();
    QDialog::reject();
}

// Uses the numeric value of a choice as the picker index, so the enum values must match the
// positions in allConflictChoices.
void ConflictSheet::showChoices()
{
    for (qsizetype row = 0; row < m_pickers.size(); ++row)
        m_pickers[row]->setCurrentIndex(int(m_model.choice(row)));
    m_summary->setText(m_model.summary());
    m_summary->setAccessibleName(m_model.summary());
}

// The window is the context of the connection, which ends when the window is destroyed. The
// session is held weakly, so the connection does not keep it alive. A prompt set before this call
// shows up only with the next change signal.
void ConflictSheet::follow(const std::shared_ptr<SessionModel>& session, QWidget* window)
{
    const std::weak_ptr<SessionModel> weak = session;
    // Shared between the runs of the handler to remember the last sheet; the QPointer turns null
    // by itself once that sheet is deleted.
    auto shown = std::make_shared<QPointer<ConflictSheet>>();
    QObject::connect(session.get(), &SessionModel::conflictPromptChanged, window, [weak, window, shown] {
        const auto session = weak.lock();
        // A repeated signal for the prompt already on display opens no second sheet, and a change
        // to no prompt ends here too.
        if (!session || !session->conflictPrompt() || (*shown && (*shown)->model().prompt() == session->conflictPrompt()))
            return;
        auto* sheet = new ConflictSheet(session->conflictPrompt(), window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        *shown = sheet;
        // Compares with the prompt this sheet was opened for, so that closing an old sheet does
        // not remove a newer prompt.
        QObject::connect(sheet, &QDialog::finished, window, [weak, prompt = session->conflictPrompt()] {
            const auto session = weak.lock();
            if (session && session->conflictPrompt() == prompt)
                session->setConflictPrompt(nullptr);
        });
        // open() returns at once, so the outcome arrives through finished and not as a return
        // value.
        sheet->open();
    });
}

} // namespace pemo
