#include "components/plan_content.h"

#include "models/json_convert.h"
#include "platform/json_parse.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QVBoxLayout>

namespace {

// Tags kept (without attributes unless listed below); the text inside other tags stays.
const QSet<QString> &allowedTags() {
    static const QSet<QString> tags = {
        QStringLiteral("p"),       QStringLiteral("br"),     QStringLiteral("div"),    QStringLiteral("span"),
        QStringLiteral("b"),       QStringLiteral("strong"), QStringLiteral("i"),      QStringLiteral("em"),
        QStringLiteral("u"),       QStringLiteral("s"),      QStringLiteral("strike"), QStringLiteral("del"),
        QStringLiteral("ins"),     QStringLiteral("small"),  QStringLiteral("big"),    QStringLiteral("sub"),
        QStringLiteral("sup"),     QStringLiteral("code"),   QStringLiteral("pre"),    QStringLiteral("blockquote"),
        QStringLiteral("h1"),      QStringLiteral("h2"),     QStringLiteral("h3"),     QStringLiteral("h4"),
        QStringLiteral("h5"),      QStringLiteral("h6"),     QStringLiteral("ul"),     QStringLiteral("ol"),
        QStringLiteral("li"),      QStringLiteral("dl"),     QStringLiteral("dt"),     QStringLiteral("dd"),
        QStringLiteral("table"),   QStringLiteral("thead"),  QStringLiteral("tbody"),  QStringLiteral("tfoot"),
        QStringLiteral("tr"),      QStringLiteral("td"),     QStringLiteral("th"),     QStringLiteral("caption"),
        QStringLiteral("hr"),      QStringLiteral("a"),      QStringLiteral("font"),   QStringLiteral("center"),
    };
    return tags;
}

// Elements dropped together with everything inside them.
const QSet<QString> &droppedWithContent() {
    static const QSet<QString> tags = {
        QStringLiteral("script"), QStringLiteral("style"),    QStringLiteral("head"),     QStringLiteral("title"),
        QStringLiteral("iframe"), QStringLiteral("object"),   QStringLiteral("embed"),    QStringLiteral("noscript"),
        QStringLiteral("template"), QStringLiteral("textarea"), QStringLiteral("select"), QStringLiteral("svg"),
        QStringLiteral("math"),   QStringLiteral("frameset"), QStringLiteral("applet"),
    };
    return tags;
}

// Style properties that only format text; none of them can name a resource.
const QSet<QString> &allowedStyleProperties() {
    static const QSet<QString> props = {
        QStringLiteral("color"),       QStringLiteral("background-color"), QStringLiteral("font-weight"),
        QStringLiteral("font-style"),  QStringLiteral("font-size"),        QStringLiteral("text-decoration"),
        QStringLiteral("text-align"),  QStringLiteral("line-height"),
    };
    return props;
}

// A style value of words, numbers, units, "#" colours and rgb(...): no quotes, escapes,
// entities or "url(".
bool safeStyleValue(const QString &value) {
    static const QRegularExpression chars(QStringLiteral(R"(^[A-Za-z0-9#.,%\s()-]*$)"));
    return chars.match(value).hasMatch() && !value.contains(QLatin1String("url"), Qt::CaseInsensitive);
}

QString sanitizeStyle(const QString &style) {
    QStringList kept;
    for (const QString &declaration : style.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        const QString property = declaration.left(colon).trimmed().toLower();
        const QString value = declaration.mid(colon + 1).trimmed();
        if (value.isEmpty() || !allowedStyleProperties().contains(property) || !safeStyleValue(value)) continue;
        kept << property + QLatin1Char(':') + value;
    }
    return kept.join(QLatin1Char(';'));
}

// The attribute as it may stay on an allowed tag, or none.
std::optional<QString> sanitizeAttribute(const QString &tag, const QString &name, const QString &value) {
    static const QRegularExpression colour(QStringLiteral(R"(^#?[A-Za-z0-9]{1,20}$)"));
    static const QRegularExpression number(QStringLiteral(R"(^[0-9]{1,3}$)"));
    static const QRegularExpression align(QStringLiteral(R"(^(left|right|center|justify)$)"),
                                          QRegularExpression::CaseInsensitiveOption);
    if (name == QLatin1String("style")) {
        const QString style = sanitizeStyle(value);
        if (style.isEmpty()) return std::nullopt;
        return style;
    }
    if (name == QLatin1String("color") && tag == QLatin1String("font") && colour.match(value).hasMatch()) return value;
    if ((name == QLatin1String("colspan") || name == QLatin1String("rowspan")) && number.match(value).hasMatch())
        return value;
    if (name == QLatin1String("align") && align.match(value).hasMatch()) return value.toLower();
    return std::nullopt;
}

struct Attribute {
    QString name;
    QString value;
};

// The attributes between a tag's name and its ">", as written (values unquoted).
std::vector<Attribute> parseAttributes(const QString &text) {
    std::vector<Attribute> out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipSpace = [&] {
        while (i < n && (text[i].isSpace() || text[i] == QLatin1Char('/'))) ++i;
    };
    while (true) {
        skipSpace();
        if (i >= n) break;
        const qsizetype nameStart = i;
        while (i < n && !text[i].isSpace() && text[i] != QLatin1Char('=') && text[i] != QLatin1Char('/')) ++i;
        Attribute attr{text.mid(nameStart, i - nameStart).toLower(), {}};
        while (i < n && text[i].isSpace()) ++i;
        if (i < n && text[i] == QLatin1Char('=')) {
            ++i;
            while (i < n && text[i].isSpace()) ++i;
            if (i < n && (text[i] == QLatin1Char('"') || text[i] == QLatin1Char('\''))) {
                const QChar quote = text[i++];
                const qsizetype start = i;
                while (i < n && text[i] != quote) ++i;
                attr.value = text.mid(start, i - start);
                if (i < n) ++i;
            } else {
                const qsizetype start = i;
                while (i < n && !text[i].isSpace()) ++i;
                attr.value = text.mid(start, i - start);
            }
        }
        if (!attr.name.isEmpty()) out.push_back(std::move(attr));
    }
    return out;
}

// Index just past the ">" that ends the tag opened at `from`, quotes respected; -1 when
// the text ends first.
qsizetype tagEnd(const QString &text, qsizetype from) {
    QChar quote;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i + 1;
        }
    }
    return -1;
}

QString escapeText(const QString &text) { return text.toHtmlEscaped(); }

// A small round mark: a check for a supported feature, a cross for one that is not.
class FeatureIcon : public QWidget {
public:
    FeatureIcon(bool supported, QColor color, QWidget *parent = nullptr)
        : QWidget(parent), m_supported(supported), m_color(std::move(color)) {
        setFixedSize(16, 18);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(1.5, 2.5, 13, 13);
        p.setPen(QPen(m_color, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
        QPen mark(m_color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(mark);
        const QPointF c = circle.center();
        if (m_supported) {
            p.drawLine(QPointF(c.x() - 3.2, c.y() + 0.2), QPointF(c.x() - 0.9, c.y() + 2.5));
            p.drawLine(QPointF(c.x() - 0.9, c.y() + 2.5), QPointF(c.x() + 3.4, c.y() - 2.4));
        } else {
            p.drawLine(QPointF(c.x() - 2.5, c.y() - 2.5), QPointF(c.x() + 2.5, c.y() + 2.5));
            p.drawLine(QPointF(c.x() + 2.5, c.y() - 2.5), QPointF(c.x() - 2.5, c.y() + 2.5));
        }
    }

private:
    bool m_supported;
    QColor m_color;
};

const QColor kSupportedGreen(0x22, 0xB8, 0x3D);

} // namespace

RichContent::RichContent(QString text, AppTheme colorScheme, bool isDark, QWidget *parent)
    : QWidget(parent), m_scheme(std::move(colorScheme)), m_dark(isDark) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    const QString t = text.trimmed();
    m_form = formOf(text);
    switch (m_form) {
    case Form::empty: setFixedSize(0, 0); break;
    case Form::featureList: buildFeatureList(*tryFeatureList(t)); break;
    case Form::html: buildHtml(t); break;
    case Form::markdown: buildMarkdown(t); break;
    case Form::plainText: m_column->addWidget(buildPlainText(t)); break;
    }
}

RichContent::Form RichContent::formOf(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return Form::empty;
    if (tryFeatureList(t)) return Form::featureList;
    if (isHtml(t)) return Form::html;
    // Marks are looked for in the text as written: a lone "#" line that is indented is
    // no heading, so it does not make the text markdown.
    if (isMarkdown(text)) return Form::markdown;
    return Form::plainText;
}

// ---------------------------------------------------------------------------
// Recognising the forms

std::optional<std::vector<RichContent::FeatureItem>> RichContent::tryFeatureList(const QString &text) {
    const auto parsed = platform::parseJson(text.toStdString());
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<FeatureItem> items;
    for (const auto &entry : *parsed) {
        if (!entry.is_object() || !entry.contains("feature")) continue;
        FeatureItem item;
        item.text = models::textAt(entry, "feature").trimmed();
        const auto *support = models::member(entry, "support");
        item.supported = support && support->is_boolean() && support->get<bool>();
        if (!item.text.isEmpty()) items.push_back(std::move(item));
    }
    if (items.empty()) return std::nullopt;
    return items;
}

bool RichContent::isHtml(const QString &text) {
    static const QRegularExpression tag(QStringLiteral("<[a-zA-Z][^>]*>"));
    return tag.match(text).hasMatch();
}

bool RichContent::isMarkdown(const QString &text) {
    static const QRegularExpression list(QStringLiteral(R"(^\s*[-*+]\s)"), QRegularExpression::MultilineOption);
    static const QRegularExpression heading(QStringLiteral(R"(^#{1,6}\s)"), QRegularExpression::MultilineOption);
    return text.contains(QLatin1String("**")) || list.match(text).hasMatch() || heading.match(text).hasMatch();
}

std::vector<RichContent::MarkdownBlock> RichContent::markdownBlocks(const QString &text) {
    static const QRegularExpression heading(QStringLiteral(R"(^(#{1,3})\s+(.+))"));
    static const QRegularExpression listItem(QStringLiteral(R"(^[-*+]\s+(.+))"));
    std::vector<MarkdownBlock> blocks;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        // Without trailing white space; the core also without leading white space.
        qsizetype end = raw.size();
        while (end > 0 && raw[end - 1].isSpace()) --end;
        const QString line = raw.left(end);
        const QString core = line.trimmed();
        if (core.isEmpty()) {
            if (!blocks.empty()) blocks.push_back({MarkdownBlock::Kind::gap, {}});
            continue;
        }
        if (const auto m = heading.match(core); m.hasMatch()) {
            blocks.push_back({MarkdownBlock::Kind::heading, m.captured(2)});
        } else if (const auto m = listItem.match(core); m.hasMatch()) {
            blocks.push_back({MarkdownBlock::Kind::listItem, m.captured(1)});
        } else {
            blocks.push_back({MarkdownBlock::Kind::line, line});
        }
    }
    return blocks;
}

std::vector<RichContent::Span> RichContent::inlineSpans(const QString &line) {
    static const QRegularExpression marks(QStringLiteral(R"(\*\*(.+?)\*\*|\*(.+?)\*)"));
    std::vector<Span> spans;
    qsizetype at = 0;
    auto it = marks.globalMatch(line);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() > at) spans.push_back({line.mid(at, m.capturedStart() - at), Span::Kind::plain});
        const bool bold = m.capturedStart(1) >= 0;
        spans.push_back({bold ? m.captured(1) : m.captured(2), bold ? Span::Kind::bold : Span::Kind::italic});
        at = m.capturedEnd();
    }
    if (at < line.size()) spans.push_back({line.mid(at), Span::Kind::plain});
    return spans;
}

QString RichContent::sanitizeHtml(const QString &html) {
    static const QRegularExpression tagName(QStringLiteral(R"(</?([A-Za-z][A-Za-z0-9]*))"));
    QString out;
    out.reserve(html.size());
    qsizetype i = 0;
    const qsizetype n = html.size();
    while (i < n) {
        const QChar c = html[i];
        if (c == QLatin1Char('>')) {
            out += QLatin1String("&gt;");
            ++i;
            continue;
        }
        if (c != QLatin1Char('<')) {
            out += c;
            ++i;
            continue;
        }
        if (QStringView(html).mid(i).startsWith(QLatin1String("<!--"))) {
            const qsizetype close = html.indexOf(QLatin1String("-->"), i + 4);
            i = close < 0 ? n : close + 3;
            continue;
        }
        if (i + 1 < n && (html[i + 1] == QLatin1Char('!') || html[i + 1] == QLatin1Char('?'))) {
            const qsizetype close = html.indexOf(QLatin1Char('>'), i);
            i = close < 0 ? n : close + 1;
            continue;
        }
        const auto name = tagName.match(html, i, QRegularExpression::NormalMatch,
                                        QRegularExpression::AnchorAtOffsetMatchOption);
        const qsizetype end = name.hasMatch() ? tagEnd(html, i) : -1;
        if (end < 0) {
            // A "<" that starts no tag is text.
            out += QLatin1String("&lt;");
            ++i;
            continue;
        }
        const bool closing = html[i + 1] == QLatin1Char('/');
        const QString tag = name.captured(1).toLower();
        const qsizetype attrsFrom = i + name.capturedLength();
        const QString attrs = html.mid(attrsFrom, end - 1 - attrsFrom);
        i = end;
        if (droppedWithContent().contains(tag)) {
            if (closing) continue;
            // Everything up to the element's closing tag goes, or the rest when it has none.
            static const QRegularExpression anyClose(QStringLiteral(R"(</([A-Za-z][A-Za-z0-9]*)[^>]*>)"));
            qsizetype resume = n;
            auto it = anyClose.globalMatch(html, i);
            while (it.hasNext()) {
                const auto m = it.next();
                if (m.captured(1).compare(tag, Qt::CaseInsensitive) == 0) {
                    resume = m.capturedEnd();
                    break;
                }
            }
            i = resume;
            continue;
        }
        if (!allowedTags().contains(tag)) continue;
        if (closing) {
            out += QLatin1String("</") + tag + QLatin1Char('>');
            continue;
        }
        out += QLatin1Char('<') + tag;
        for (const Attribute &attr : parseAttributes(attrs)) {
            if (const auto value = sanitizeAttribute(tag, attr.name, attr.value))
                out += QLatin1Char(' ') + attr.name + QLatin1String("=\"") + value->toHtmlEscaped() + QLatin1Char('"');
        }
        out += QLatin1Char('>');
    }
    return out;
}

// ---------------------------------------------------------------------------
// Building

QColor RichContent::featureText(bool dark) { return dark ? QColor(255, 255, 255, 178) : QColor(0x1C, 0x1C, 0x1E); }

QColor RichContent::headingText(bool dark) { return dark ? QColor(Qt::white) : QColor(0x1C, 0x1C, 0x1E); }

QLabel *RichContent::richLabel(const QString &html) {
    auto *label = new QLabel(this);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(m_scheme.onSurfaceMuted)));
    label->setText(html);
    return label;
}

void RichContent::buildFeatureList(const std::vector<FeatureItem> &items) {
    const QColor supportedText = featureText(m_dark);
    for (const FeatureItem &item : items) {
        auto *row = new QWidget(this);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        h->setSpacing(6);
        // A missing feature reads in the muted text colour; its cross stays faint.
        const QColor color = item.supported ? supportedText : m_scheme.onSurfaceMuted;
        h->addWidget(new FeatureIcon(item.supported, item.supported ? kSupportedGreen : m_scheme.outline, row), 0,
                     Qt::AlignTop);
        auto *label = new QLabel(row);
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(color)));
        QFont f = label->font();
        f.setPixelSize(12);
        label->setFont(f);
        label->setText(QStringLiteral("<div style=\"line-height:140%\">") + escapeText(item.text) +
                       QStringLiteral("</div>"));
        h->addWidget(label, 1);
        m_column->addWidget(row);
    }
}

void RichContent::buildHtml(const QString &text) {
    m_column->addWidget(richLabel(QStringLiteral("<div style=\"line-height:150%\">") + sanitizeHtml(text) +
                                  QStringLiteral("</div>")));
}

void RichContent::buildMarkdown(const QString &text) {
    const QColor headingColor = headingText(m_dark);
    for (const MarkdownBlock &block : markdownBlocks(text)) {
        switch (block.kind) {
        case MarkdownBlock::Kind::gap:
            m_column->addSpacing(4);
            break;
        case MarkdownBlock::Kind::heading: {
            auto *label = new QLabel(block.text, this);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            QFont f = label->font();
            f.setPixelSize(13);
            f.setBold(true);
            label->setFont(f);
            label->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(headingColor)));
            m_column->addWidget(label);
            m_column->addSpacing(2);
            break;
        }
        case MarkdownBlock::Kind::listItem: {
            auto *row = new QWidget(this);
            auto *h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(0);
            auto *bullet = new QLabel(QStringLiteral("• "), row);
            bullet->setTextFormat(Qt::PlainText);
            QFont f = bullet->font();
            f.setPixelSize(12);
            bullet->setFont(f);
            bullet->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(m_scheme.onSurfaceMuted)));
            h->addWidget(bullet, 0, Qt::AlignTop);
            QWidget *content = buildInline(block.text);
            content->setParent(row);
            h->addWidget(content, 1, Qt::AlignTop);
            m_column->addWidget(row);
            m_column->addSpacing(3);
            break;
        }
        case MarkdownBlock::Kind::line:
            m_column->addWidget(buildInline(block.text));
            m_column->addSpacing(2);
            break;
        }
    }
}

QWidget *RichContent::buildInline(const QString &line) {
    const std::vector<Span> spans = inlineSpans(line);
    if (spans.size() == 1 && spans.front().kind == Span::Kind::plain) return buildPlainText(line);
    QString html = QStringLiteral("<div style=\"line-height:150%;white-space:pre-wrap\">");
    for (const Span &span : spans) {
        switch (span.kind) {
        case Span::Kind::plain: html += escapeText(span.text); break;
        case Span::Kind::bold: html += QStringLiteral("<b>") + escapeText(span.text) + QStringLiteral("</b>"); break;
        case Span::Kind::italic: html += QStringLiteral("<i>") + escapeText(span.text) + QStringLiteral("</i>"); break;
        }
    }
    return richLabel(html + QStringLiteral("</div>"));
}

QLabel *RichContent::buildPlainText(const QString &text) {
    // The panel's text escaped: line breaks and spaces kept, no markup of its own.
    return richLabel(QStringLiteral("<div style=\"line-height:150%;white-space:pre-wrap\">") + escapeText(text) +
                     QStringLiteral("</div>"));
}
