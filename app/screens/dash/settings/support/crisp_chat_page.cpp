/*
 * Shows the support chat in an embedded web view, or a hint with a browser button when no view
 * could be created. The state object decides and the page carries out: each navigation, new window
 * and finished load is put to the state, and its answer is turned into a browser call or a script.
 * Pages that have a web view also enter a shared list, which lets clearAllSessions reach them
 * without knowing who opened them. The spinner follows the state's loading flag.
 */
#include "screens/dash/settings/support/crisp_chat_page.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/chat_web_view.h"
#include "components/page_top_bar.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "services/app_logger.h"
#include "services/crisp_helper.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

namespace {

// Holds the pages that have a web view, without owning them. A QPointer turns null when its page
// is destroyed, so readers must check each entry.
std::vector<QPointer<CrispChatPage>> &openPages() {
    static std::vector<QPointer<CrispChatPage>> pages;
    return pages;
}

} // namespace

void openCrispChatPage(QObject *context, QString websiteId, std::shared_ptr<const SubscribeData> subscribe,
                       platform::UrlOpener &browser) {
    auto *widget = qobject_cast<QWidget *>(context);
    auto *nav = widget ? platform::Navigator::of(widget) : nullptr;
    if (!nav) return;
    nav->push(new CrispChatPage(std::move(websiteId), std::move(subscribe), browser));
}

CrispChatPage::CrispChatPage(QString websiteId, std::shared_ptr<const SubscribeData> subscribe,
                             platform::UrlOpener &browser, QWidget *parent)
    : QWidget(parent), m_state(new CrispChatState(std::move(websiteId), CrispHelper::chatHost(), std::move(subscribe), this)),
      m_browser(browser) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const PageTopBar bar = translatedPageTopBar(this, TR_KEY("settings.support"));
    layout->addLayout(bar.layout);

    m_web = ChatWebView::create(this);
    // Leaving here keeps m_spinner null and the page out of openPages, so refresh, resizeEvent and
    // showsProgress have to cope without a spinner.
    if (!m_web) {
        buildFallback(layout);
        return;
    }
    layout->addWidget(m_web, 1);
    m_spinner = new ActivitySpinner(AppTheme::current().primary, 28, this);
    // The view keeps this filter, so it holds a guarded pointer and refuses navigation once the
    // page is gone.
    QPointer<CrispChatPage> self(this);
    m_web->setNavigationFilter([self](const QUrl &target, bool mainFrame, bool linkClicked) {
        if (!self) return false;
        switch (self->m_state->navigation(target, mainFrame, linkClicked)) {
        case CrispChatState::Navigation::allow: return true;
        case CrispChatState::Navigation::external:
            // The answer is false even when the browser gets the address, so the view never
            // follows it. The action is taken only for an external target, so navigation inside
            // the chat does not use it up.
            if (self->m_state->takeUserAction()) self->m_browser.open(target);
            return false;
        case CrispChatState::Navigation::refuse: return false;
        }
        return false;
    });
    connect(m_web, &ChatWebView::newWindowRequested, this, [this](const QUrl &target) {
        // The order of the two tests matters: a refused target must not consume the user's action.
        if (m_state->newWindow(target) == CrispChatState::Navigation::external && m_state->takeUserAction())
            m_browser.open(target);
    });
    connect(m_web, &ChatWebView::userActed, m_state, &CrispChatState::userActed);
    connect(m_web, &ChatWebView::loadFinished, this, &CrispChatPage::pageFinished);
    connect(m_state, &CrispChatState::changed, this, &CrispChatPage::refresh);
    openPages().push_back(this);
    // Loading starts only after the filter and the signals are in place, so the first navigation
    // is already filtered and its end is noticed.
    m_web->load(m_state->url());
    refresh();
}

CrispChatPage::~CrispChatPage() {
    auto &pages = openPages();
    std::erase_if(pages, [this](const QPointer<CrispChatPage> &p) { return !p || p == this; });
}

void CrispChatPage::buildFallback(QVBoxLayout *layout) {
    layout->addStretch(1);
    m_hint = new QLabel(this);
    m_hint->setProperty("muted", true);
    m_hint->setWordWrap(true);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setContentsMargins(24, 0, 24, 0);
    layout->addWidget(m_hint);
    layout->addSpacing(16);
    m_open = new QPushButton(this);
    m_open->setProperty("kind", "filled");
    connect(m_open, &QPushButton::clicked, this, &CrispChatPage::openInBrowser);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_open);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(2);
    retranslate();
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &CrispChatPage::retranslate);
}

void CrispChatPage::pageFinished() {
    // The address is read from the view at this moment, as a redirect may have ended somewhere
    // other than the chat, and then the script is empty.
    const QString script = m_state->pageFinished(m_web->url());
    if (!script.isEmpty()) m_web->runScript(script);
}

void CrispChatPage::refresh() {
    if (!m_spinner) return;
    m_spinner->setVisible(m_state->loading());
    // The spinner lies over the web view as a sibling, outside the layout, so it must stay on top
    // in the stacking order.
    m_spinner->raise();
}

// isHidden tells whether the spinner itself was hidden, so the answer holds even while the page is
// not on screen.
bool CrispChatPage::showsProgress() const { return m_spinner && !m_spinner->isHidden(); }

void CrispChatPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (!m_spinner) return;
    const QSize s = m_spinner->sizeHint();
    // No layout places the spinner, so it is centred by hand: 28 wide in a page 800 wide, it
    // starts at x = 386.
    m_spinner->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

void CrispChatPage::openInBrowser() { m_browser.open(m_state->url()); }

void CrispChatPage::retranslate() {
    if (m_hint) m_hint->setText(translate(QStringLiteral("shell.chat_hint")));
    if (m_open) m_open->setText(translate(QStringLiteral("shell.open_in_browser")));
}

void CrispChatPage::clearAllSessions() {
    for (const QPointer<CrispChatPage> &page : openPages())
        if (page && page->m_web) page->m_web->clearBrowsingData();
}
