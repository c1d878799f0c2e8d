/*
 * Joins a tab widget and a stack of header controls to the session's chosen tab. A click on a tab
 * writes the choice to the session, and presentationChanged calls follow(), which sets the tab and
 * the matching controls from the session. Hiding works the same way: the button only changes the
 * session. Export and Clear go to the application state instead, whose log they act on.
 */
#include "Window/BottomPanel.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Parts/Icons.hpp"
#include "Queue/LogView.hpp"
#include "Queue/TransferViews.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"
#include "Window/MainWindowRules.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

// These are the positions in both m_tabs and m_controls, so tabs and header pages must be added in
// this order.
constexpr int queueTab = 0;
constexpr int logTab = 1;

// Tabs as tall as the header beside them, so that its controls keep their margins.
class HeaderTabBar final : public QTabBar {
public:
    using QTabBar::QTabBar;
    // Stays 0, which leaves the tabs' own height, until the panel has measured its header. With
    // tabs of 28 and a header of 36 pixels, each tab becomes 36 high.
    int headerHeight = 0;

protected:
    QSize tabSizeHint(int index) const override
    {
        QSize size = QTabBar::tabSizeHint(index);
        size.setHeight(std::max(size.height(), headerHeight));
        return size;
    }
};

// QTabWidget::setTabBar is protected and has to be called before the first tab is added, hence a
// subclass that does it in its constructor.
class PanelTabs final : public QTabWidget {
public:
    explicit PanelTabs(QWidget* parent) : QTabWidget(parent), bar(new HeaderTabBar(this)) { setTabBar(bar); }
    HeaderTabBar* bar;
};

QPushButton* headerButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setAccessibleName(title);
    return button;
}

} // namespace

BottomPanel::BottomPanel(std::shared_ptr<AppState> app, std::shared_ptr<SessionModel> session, QWidget* parent)
    : QWidget(parent), m_app(std::move(app)), m_session(std::move(session)), m_tabs(new PanelTabs(this)),
      m_controls(new QStackedWidget), m_summary(new QueueSummary(*m_app)),
      m_export(headerButton(MainWindowRules::exportTitle(), this)), m_clear(headerButton(MainWindowRules::clearTitle(), this)),
      m_hide(new QToolButton)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tabs->setDocumentMode(true);
    m_tabs->setAccessibleName(MainWindowRules::panelTitle());
    m_tabs->addTab(new TransferQueueWidget(*m_app, m_tabs), MainWindowRules::tabTitle(SessionModel::BottomTab::queue));
    m_tabs->addTab(new LogView(*m_app, m_tabs), MainWindowRules::tabTitle(SessionModel::BottomTab::log));
    layout->addWidget(m_tabs);

    // The header right of the tabs: the tab's controls, then the hide button.
    auto* header = new QWidget(m_tabs);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(10, 5, 10, 5);
    line->setSpacing(8);
    m_controls->addWidget(m_summary);
    auto* logControls = new QWidget;
    auto* logLine = new QHBoxLayout(logControls);
    logLine->setContentsMargins(0, 0, 0, 0);
    logLine->addWidget(m_export);
    logLine->addWidget(m_clear);
    m_controls->addWidget(logControls);
    line->addWidget(m_controls);
    m_hide->setAutoRaise(true);
    m_hide->setIcon(symbolIcon(u"chevron.down"_s));
    m_hide->setToolTip(MainWindowRules::hideTitle());
    m_hide->setAccessibleName(MainWindowRules::hideTitle());
    line->addWidget(m_hide);
    m_tabs->setCornerWidget(header, Qt::TopRightCorner);
    // The cast holds because the constructor made m_tabs as a PanelTabs. The height is taken once
    // the header is filled and before follow() sets the hidden page to Ignored.
    static_cast<PanelTabs*>(m_tabs)->bar->headerHeight = header->sizeHint().height();

    // Connected after the tabs are added: the first addTab emits currentChanged, which would
    // otherwise overwrite the session's choice with the queue tab.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        m_session->setBottomTab(index == logTab ? SessionModel::BottomTab::log : SessionModel::BottomTab::queue);
    });
    connect(m_export, &QPushButton::clicked, this, [this] { m_app->startExportLog(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { m_app->log()->clear(); });
    connect(m_hide, &QToolButton::clicked, this, [this] { m_session->setShowBottomPanel(false); });
    connect(m_session.get(), &SessionModel::presentationChanged, this, &BottomPanel::follow);
    follow();
}

void BottomPanel::follow()
{
    const int index = m_session->bottomTab() == SessionModel::BottomTab::log ? logTab : queueTab;
    // Setting the tab that is already current emits nothing, so a change that began with a click
    // ends here and does not circle.
    m_tabs->setCurrentIndex(index);
    m_controls->setCurrentIndex(index);
    // The stack is as big as the control it shows, not the larger of the two.
    for (int i = 0; i < m_controls->count(); ++i)
        m_controls->widget(i)->setSizePolicy(i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                             i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    m_controls->adjustSize();
}

} // namespace pemo
