/*
 * Offers the support chat as a page with a link that opens in the browser, instead of showing the
 * chat itself. The address is built once from the website id at construction; the label shows it
 * and the button opens it. The other texts are filled in by `retranslate`, at first and after each
 * change of language.
 */
#include "screens/dash/settings/crisp_chat_page.h"

#include "platform/localization.h"
#include "platform/navigation.h"
#include "platform/url_opener.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrlQuery>
#include <QVBoxLayout>

void openCrispChatPage(QObject *context, QString websiteId, std::shared_ptr<const SubscribeData> subscribe) {
    auto *widget = qobject_cast<QWidget *>(context);
    auto *nav = widget ? platform::Navigator::of(widget) : nullptr;
    // Covers a null context, one that is no widget, and a widget outside a navigator: no page is
    // created then.
    if (!nav) return;
    nav->push(new CrispChatPage(std::move(websiteId), std::move(subscribe)));
}

// `chatUrl` reads the member, since the parameter has been moved from by then. `m_websiteId` must
// therefore stay declared before `m_url`.
CrispChatPage::CrispChatPage(QString websiteId, std::shared_ptr<const SubscribeData> subscribe, QWidget *parent)
    : QWidget(parent), m_websiteId(std::move(websiteId)), m_subscribe(std::move(subscribe)), m_url(chatUrl(m_websiteId)) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 24);
    auto *bar = new QHBoxLayout;
    m_back = new QPushButton(this);
    m_back->setProperty("kind", "text");
    connect(m_back, &QPushButton::clicked, this, [this] {
        // Looked up at the click, because the page is not yet inside a navigator while it is being
        // constructed.
        if (auto *nav = platform::Navigator::of(this)) nav->pop();
    });
    bar->addWidget(m_back);
    bar->addStretch();
    layout->addLayout(bar);
    layout->addStretch(1);

    m_title = new QLabel(this);
    m_title->setAlignment(Qt::AlignCenter);
    QFont f = m_title->font();
    f.setPointSizeF(f.pointSizeF() * 1.4);
    f.setBold(true);
    m_title->setFont(f);
    layout->addWidget(m_title);

    m_hint = new QLabel(this);
    m_hint->setProperty("muted", true);
    m_hint->setWordWrap(true);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setTextFormat(Qt::PlainText);
    layout->addWidget(m_hint);

    // Needs no member, as the address is the same in every language. It can be selected with the
    // mouse, so the user can copy it where no browser opens.
    auto *address = new QLabel(m_url.toString(), this);
    address->setProperty("muted", true);
    address->setTextFormat(Qt::PlainText);
    address->setWordWrap(true);
    address->setAlignment(Qt::AlignCenter);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addSpacing(8);
    layout->addWidget(address);
    layout->addSpacing(16);

    m_open = new QPushButton(this);
    m_open->setProperty("kind", "filled");
    connect(m_open, &QPushButton::clicked, this, &CrispChatPage::openInBrowser);
    layout->addWidget(m_open);
    layout->addStretch(2);

    // The buttons, the title and the hint were created without text, so this first call is what
    // makes them readable.
    retranslate();
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &CrispChatPage::retranslate);
}

// An id of "abc" gives the query `website_id=abc`. The id is not checked: an empty one still
// yields an address, with an empty value.
QUrl CrispChatPage::chatUrl(const QString &websiteId) {
    QUrl url(QStringLiteral("https://go.crisp.chat/chat/embed/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("website_id"), websiteId);
    url.setQuery(query);
    return url;
}

void CrispChatPage::openInBrowser() { platform::UrlOpener::open(m_url); }

void CrispChatPage::retranslate() {
    m_back->setText(QStringLiteral("‹ ") + translate(QStringLiteral("shell.back")));
    m_title->setText(translate(QStringLiteral("shell.chat_title")));
    m_hint->setText(translate(QStringLiteral("shell.chat_hint")));
    m_open->setText(translate(QStringLiteral("shell.open_in_browser")));
}
