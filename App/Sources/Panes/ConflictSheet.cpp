/*
 * Builds the dialog that asks what to do with existing files, and ties it to a session's question.
 * The for-all buttons write through the row model, whose dataChanged signal refreshes the summary.
 * Transfer answers the prompt and then accepts; closing, rejecting or deleting the dialog calls
 * cancel() on the sheet model. cancel() thus also runs after a transfer and more than once, so the
 * first answer has to stand. follow() connects the session's prompt signal to a presenter that
 * makes the sheet and clears the prompt.
 */
#include "Panes/ConflictSheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Panes/ConflictRowModel.hpp"
#include "Panes/ConflictRows.hpp"
#include "Parts/FormParts.hpp"
#include "Parts/SheetPresenter.hpp"
#include "Session/SessionModel.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// Wrapping is off from the start; the title and the explanation turn it on themselves after they
// are made.
constexpr LabelTraits named{.wraps = false, .named = true};

void makeSecondary(QLabel* label)
{
    // Works on a copy of the label's own palette, so that the roles other than WindowText stay as
    // they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

} // namespace

ConflictSheet::ConflictSheet(std::shared_ptr<ConflictPrompt> prompt, QWidget* window)
    : QDialog(window), m_model(std::move(prompt)), m_rowModel(new ConflictRowModel(m_model, this))
{
    // Blocks the parent window and not the whole application, so other browser windows stay
    // usable.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(m_model.title());
    setAccessibleName(m_model.title());
    setMinimumSize(640, 420);
    resize(720, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* title = plainLabel(m_model.title(), this, named);
    QFont bold = textFont(TextStyle::panelTitle, title->font());
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    layout->addWidget(title);

    auto* explanation = plainLabel(ConflictSheetModel::explanation(), this, named);
    explanation->setWordWrap(true);
    makeSecondary(explanation);
    layout->addWidget(explanation);

    auto* forAll = new QHBoxLayout;
    forAll->setSpacing(8);
    auto* forAllLabel = plainLabel(ConflictSheetModel::forAllLabel(), this, named);
    forAll->addWidget(forAllLabel);
    const QStringList titles{displayName(ConflictChoice::replace), displayName(ConflictChoice::skip),
                             displayName(ConflictChoice::keepBoth), ConflictSheetModel::replaceNewerTitle()};
    // The first three titles are matched to allConflictChoices by position, so both orders have to
    // agree: i = 1 is titled Skip and sets allConflictChoices[1]. Index 3 is no single choice and
    // has its own call.
    for (qsizetype i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(titles[i], this);
        button->setAccessibleName(ConflictSheetModel::forAllLabel() + u" "_s + titles[i]);
        // Buttons in a dialog are auto-default unless told otherwise, and one with the focus would
        // then take Return away from Transfer.
        button->setAutoDefault(false);
        button->setFont(textFont(TextStyle::smallControl, button->font()));
        if (i < 3) {
            const ConflictChoice choice = allConflictChoices[size_t(i)];
            connect(button, &QPushButton::clicked, this, [this, choice] { m_rowModel->setAll(choice); });
        } else {
            button->setToolTip(ConflictSheetModel::replaceNewerToolTip());
            connect(button, &QPushButton::clicked, this, [this] { m_rowModel->replaceNewerOnly(); });
        }
        forAll->addWidget(button);
        m_forAll.append(button);
    }
    forAll->addStretch(1);
    layout->addLayout(forAll);

    m_rows = new ConflictRowList(this);
    m_rows->setModel(m_rowModel);
    m_rows->setMinimumHeight(160);
    m_rows->setAccessibleName(m_model.title());
    // The list gives a real picker to its current row, so a first row is made current before the
    // sheet shows.
    if (m_rowModel->rowCount() > 0)
        m_rows->setCurrentIndex(m_rowModel->index(0));
    layout->addWidget(m_rows, 1);
    connect(m_rowModel, &QAbstractItemModel::dataChanged, this, &ConflictSheet::showSummary);

    auto* bottom = new QHBoxLayout;
    m_summary = plainLabel(QString(), this, named);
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
    connect(m_transfer, &QPushButton::clicked, this, [this] {
        // The answer has to come before accept(), which emits finished, whose handler below calls
        // cancel().
        m_model.transfer();
        accept();
    });
    // Any other way out (Escape, the window closing) cancels the transfer.
    connect(this, &QDialog::finished, this, [this] { m_model.cancel(); });
    showSummary();
}

ConflictSheet::~ConflictSheet()
{
    // Deleting a dialog that was never closed emits no finished signal, so the prompt gets its
    // answer here.
    m_model.cancel();
}

void ConflictSheet::reject()
{
    // Answers before the base class emits its signals, so whoever listens to them finds the prompt
    // settled.
    m_model.cancel();
    QDialog::reject();
}

QComboBox* ConflictSheet::picker() const
{
    return m_rows->picker();
}

void ConflictSheet::showSummary()
{
    m_summary->setText(m_model.summary());
    m_summary->setAccessibleName(m_model.summary());
}

void ConflictSheet::follow(const std::shared_ptr<SessionModel>& session, QWidget* window)
{
    // The callbacks hold the session weakly, so that the presenter does not keep it alive. make
    // and key use the locked session and its prompt without a test, so they may be called just
    // while wanted holds.
    const std::weak_ptr<SessionModel> weak = session;
    auto* presenter = new SheetPresenter(window, {
        .wanted = [weak] {
            const auto session = weak.lock();
            return session && session->conflictPrompt();
        },
        .make = [weak, window] { return new ConflictSheet(weak.lock()->conflictPrompt(), window); },
        .clear = [weak] {
            if (const auto session = weak.lock())
                session->setConflictPrompt(nullptr);
        },
        // A newer question replaces the one shown.
        .key = [weak] { return QVariant(weak.lock()->conflictPrompt()->id()); },
    });
    QObject::connect(session.get(), &SessionModel::conflictPromptChanged, presenter, &SheetPresenter::present);
}

} // namespace pemo
