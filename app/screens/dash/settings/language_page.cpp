#include "screens/dash/settings/language_page.h"

#include "app_theme.h"
#include "components/app_card.h"
#include "components/icons.h"
#include "components/page_scroll.h"
#include "components/page_top_bar.h"
#include "components/pressable.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "services/theme_prefs.h"
#include "services/tray_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

const std::vector<LanguageChoice> &languageChoices() {
    static const std::vector<LanguageChoice> table{
        {QStringLiteral("zh_CN"), QStringLiteral("简体中文"), QStringLiteral("cn")},
        {QStringLiteral("zh_HK"), QStringLiteral("繁體中文"), QStringLiteral("hk")},
        {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("us")},
        {QStringLiteral("ja"), QStringLiteral("日本語"), QStringLiteral("jp")},
        {QStringLiteral("ko"), QStringLiteral("한국어"), QStringLiteral("kr")},
        {QStringLiteral("vi"), QStringLiteral("Tiếng Việt"), QStringLiteral("vn")},
    };
    return table;
}

namespace {

// Language and country must both match: "en_US" is not the row of "en".
const LanguageChoice *choiceOf(const QString &locale) {
    for (const LanguageChoice &c : languageChoices())
        if (c.locale == locale) return &c;
    return nullptr;
}

} // namespace

QString localeName(const QString &locale) {
    if (const LanguageChoice *c = choiceOf(locale)) return c->nativeName;
    QString tag = locale;
    return tag.replace(QLatin1Char('_'), QLatin1Char('-'));
}

std::optional<QString> localeFlagAsset(const QString &locale) {
    if (const LanguageChoice *c = choiceOf(locale)) return QStringLiteral("assets/flags/") + c->flagCode + QStringLiteral(".svg");
    return std::nullopt;
}

namespace {

// The file of an asset path ("assets/..." under the installed asset folder).
QString assetFile(const QString &assetPath) {
    return platform::AppPaths::assetsDirectory() + assetPath.mid(QStringLiteral("assets").size());
}

} // namespace

LocaleFlag::LocaleFlag(QString locale, int size, QWidget *parent) : QWidget(parent), m_locale(std::move(locale)) {
    setFixedSize(size, size);
}

void LocaleFlag::setLocale(const QString &locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    update();
}

bool LocaleFlag::hasPicture() const {
    const auto asset = localeFlagAsset(m_locale);
    return asset && QSvgRenderer(assetFile(*asset)).isValid();
}

void LocaleFlag::paintEvent(QPaintEvent *) {
    const auto asset = localeFlagAsset(m_locale);
    if (!asset) return;
    QSvgRenderer svg(assetFile(*asset));
    if (!svg.isValid()) return;
    QSizeF size = svg.defaultSize();
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF box(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, box);
    // A hairline edge, so that white flags stand out from a white card.
    QColor edge = AppTheme::current().outline;
    edge.setAlphaF(0.35f);
    p.setPen(QPen(edge, 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box.adjusted(0.4, 0.4, -0.4, -0.4));
}

LanguagePage::LanguagePage(QWidget *parent) : QWidget(parent) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTopBar bar = translatedPageTopBar(this, TR_KEY("settings.language"));
    outer->addLayout(bar.layout);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 8, 20, 24);
    column->setSpacing(8);
    for (const LanguageChoice &choice : languageChoices()) {
        auto *body = new QWidget;
        auto *h = new QHBoxLayout(body);
        h->setContentsMargins(16, 12, 16, 12);
        h->setSpacing(12);
        h->addWidget(new LocaleFlag(choice.locale, 24));
        auto *name = new QLabel(choice.nativeName);
        name->setTextFormat(Qt::PlainText);
        h->addWidget(name, 1);
        auto *check = new QLabel;
        check->setFixedSize(20, 20);
        h->addWidget(check);
        QPointer<LanguagePage> self(this);
        const QString locale = choice.locale;
        auto *row = new Pressable(new AppCard(body, QMargins(0, 0, 0, 0)), [self, locale] {
            if (self) platform::spawn(self->choose(locale), QStringLiteral("language"));
        });
        m_rows.push_back(row);
        m_parts.push_back({choice.locale, name, check});
        column->addWidget(row);
    }
    column->addStretch(1);
    outer->addWidget(pageScrollArea(content, this), 1);

    rerender();
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &LanguagePage::rerender);
    connect(&ThemePrefs::themeNotifier(), &ThemeNotifier::changed, this, &LanguagePage::rerender);
}

void LanguagePage::rerender() {
    const QString current = platform::Localization::instance().currentLocale();
    const AppTheme &t = AppTheme::current();
    const QColor primary = t.primaryText;
    for (const Row &row : m_parts) {
        const bool on = row.locale == current;
        row.name->setStyleSheet(on ? QStringLiteral("font-size:16px; font-weight:600; color:%1;").arg(primary.name())
                                   : QStringLiteral("font-size:16px; font-weight:400; color:%1;").arg(t.onSurface.name()));
        row.check->setPixmap(on ? icons::make(icons::Icon::check, primary, 20).pixmap(20, 20) : QPixmap());
    }
}

QString LanguagePage::checkedLocale() const {
    for (const Row &row : m_parts)
        if (row.check->pixmap().isNull() == false) return row.locale;
    return QString();
}

QCoro::Task<void> LanguagePage::choose(QString locale) {
    QPointer<LanguagePage> self(this);
    if (locale != platform::Localization::instance().currentLocale()) {
        platform::Localization::instance().setLocale(locale);
        auto labels = TrayService::refreshLabels();
        co_await std::move(labels);
    }
    if (!self) co_return;
    auto *nav = platform::Navigator::of(this);
    if (nav && nav->top() == this) nav->pop();
}
