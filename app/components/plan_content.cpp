#include "components/plan_content.h"

#include "models/json_convert.h"
#include "platform/json_parse.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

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

// `text` with its line breaks past RichContent::kMaxLines written as blanks.
QString withLinesBounded(QString text) {
    int lines = 1;
    for (QChar &c : text)
        if (c == QLatin1Char('\n') && ++lines > RichContent::kMaxLines) c = QLatin1Char(' ');
    return text;
}

bool isOneOf(const QString &tag, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (tag == QLatin1String(name)) return true;
    return false;
}

// Elements without content or closing tag.
bool isVoid(const QString &tag) { return isOneOf(tag, {"br", "hr"}); }

// Elements that start a block of their own: one opening ends an open paragraph, and one
// that is flattened leaves a blank between the texts around it.
bool isBlock(const QString &tag) {
    return isOneOf(tag, {"p", "div", "ul", "ol", "li", "dl", "dt", "dd", "table", "thead", "tbody", "tfoot", "tr", "td",
                         "th", "caption", "pre", "blockquote", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "br", "center"});
}

// The elements open in the sanitised output, innermost last. Every element it closes is
// closed there with its tag, so Qt's parser sees the nesting counted here.
class OpenElements {
public:
    explicit OpenElements(QString &out) : m_out(out) {}

    int depth() const { return int(m_open.size()); }
    int tables() const { return int(std::count(m_open.begin(), m_open.end(), QStringLiteral("table"))); }

    // Closes what HTML ends when `tag` opens: the list item before the next, the cell or
    // row before the next, a paragraph before a block.
    void beforeOpening(const QString &tag) {
        if (tag == QLatin1String("li")) closeFrom(find({"li"}, {"ul", "ol", "table"}));
        else if (isOneOf(tag, {"dt", "dd"})) closeFrom(find({"dt", "dd"}, {"dl", "table"}));
        else if (isOneOf(tag, {"td", "th"})) closeFrom(find({"td", "th"}, {"tr", "table"}));
        else if (tag == QLatin1String("tr")) closeFrom(find({"tr"}, {"table"}));
        else if (isOneOf(tag, {"thead", "tbody", "tfoot"})) closeFrom(find({"thead", "tbody", "tfoot"}, {"table"}));
        if (isBlock(tag)) closeFrom(find({"p"}, {"table", "td", "th", "caption", "li"}));
    }
    void open(const QString &tag) { m_open.push_back(tag); }
    // Closes the innermost open `tag` and whatever is open inside it; false when no
    // such element is open.
    bool close(const QString &tag) {
        for (int i = depth() - 1; i >= 0; --i) {
            if (m_open[size_t(i)] != tag) continue;
            closeFrom(i);
            return true;
        }
        return false;
    }

private:
    // The innermost open element named in `tags` with none of `boundaries` inside it,
    // or -1.
    int find(std::initializer_list<const char *> tags, std::initializer_list<const char *> boundaries) const {
        for (int i = depth() - 1; i >= 0; --i) {
            if (isOneOf(m_open[size_t(i)], tags)) return i;
            if (isOneOf(m_open[size_t(i)], boundaries)) return -1;
        }
        return -1;
    }
    void closeFrom(int index) {
        if (index < 0) return;
        while (depth() > index) {
            m_out += QLatin1String("</") + m_open.back() + QLatin1Char('>');
            m_open.pop_back();
        }
    }

    QString &m_out;
    std::vector<QString> m_open;
};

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
    // Only so much of a long text is laid out (see kMaxTextLength).
    if (text.size() > kMaxTextLength) text.truncate(text[kMaxTextLength - 1].isHighSurrogate() ? kMaxTextLength - 1 : kMaxTextLength);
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
    OpenElements open(out);
    int elements = 0;
    int lines = 1; // line breaks in the text and <br> elements, one line more
    // The element being flattened: its tag and how many of that tag are open inside it.
    struct Flattened {
        QString tag;
        int nesting;
    };
    std::optional<Flattened> flattened;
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
            // Line breaks matter inside <pre>; past the cap they are blanks there too.
            out += c == QLatin1Char('\n') && ++lines > RichContent::kMaxLines ? QChar(u' ') : c;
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
        // Inside a flattened element every tag goes (its text stays) until the element's
        // own closing tag; past the element cap, to the end.
        if (flattened) {
            if (isBlock(tag)) out += QLatin1Char(' ');
            if (tag == flattened->tag) flattened->nesting += closing ? -1 : 1;
            if (flattened->nesting == 0 && elements < RichContent::kMaxElements) flattened.reset();
            continue;
        }
        if (closing) {
            if (!isVoid(tag)) open.close(tag);
            continue;
        }
        if (tag == QLatin1String("br") && ++lines > RichContent::kMaxLines) {
            out += QLatin1Char(' ');
            continue;
        }
        if (!isVoid(tag)) open.beforeOpening(tag);
        if (elements >= RichContent::kMaxElements || open.depth() >= RichContent::kMaxDepth ||
            (tag == QLatin1String("table") && open.tables() >= RichContent::kMaxTableDepth)) {
            if (isBlock(tag)) out += QLatin1Char(' ');
            if (!isVoid(tag)) flattened = Flattened{tag, 1};
            else if (elements >= RichContent::kMaxElements) flattened = Flattened{QString(), 1};
            continue;
        }
        ++elements;
        if (!isVoid(tag)) open.open(tag);
        out += QLatin1Char('<') + tag;
        if (tag == QLatin1String("pre")) {
            // Its lines wrap: Qt lays out a long line that may not wrap very slowly.
            out += QLatin1String(" style=\"white-space:pre-wrap\">");
            continue;
        }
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

void RichContent::buildRest(const QStringList &lines) {
    if (lines.isEmpty()) return;
    // One paragraph: Qt lays out a text of many lines far more slowly than one of many words.
    m_column->addWidget(buildPlainText(lines.join(QLatin1Char(' '))));
}

void RichContent::buildFeatureList(const std::vector<FeatureItem> &items) {
    const QColor supportedText = m_dark ? QColor(255, 255, 255, 178) : QColor(0x1C, 0x1C, 0x1E);
    QStringList rest;
    for (const FeatureItem &item : items) {
        if (m_column->count() >= kMaxBlocks) {
            rest << item.text;
            continue;
        }
        auto *row = new QWidget(this);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        h->setSpacing(6);
        const QColor color = item.supported ? supportedText : m_scheme.outline;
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
    buildRest(rest);
}

void RichContent::buildHtml(const QString &text) {
    m_column->addWidget(richLabel(QStringLiteral("<div style=\"line-height:150%\">") + sanitizeHtml(text) +
                                  QStringLiteral("</div>")));
}

void RichContent::buildMarkdown(const QString &text) {
    const QColor headingColor = m_dark ? QColor(Qt::white) : QColor(0x1C, 0x1C, 0x1E);
    const std::vector<MarkdownBlock> blocks = markdownBlocks(text);
    QStringList rest;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const MarkdownBlock &block = blocks[i];
        if (i >= size_t(kMaxBlocks)) {
            rest << (block.kind == MarkdownBlock::Kind::listItem ? QStringLiteral("• ") + block.text : block.text);
            continue;
        }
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
    buildRest(rest);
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
    // The panel's text escaped: line breaks (up to kMaxLines) and spaces kept, no markup
    // of its own.
    return richLabel(QStringLiteral("<div style=\"line-height:150%;white-space:pre-wrap\">") +
                     escapeText(withLinesBounded(text)) + QStringLiteral("</div>"));
}
