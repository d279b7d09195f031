// The HTML form of RichContent: the allow-list of tags and attributes, the bounds on
// what Qt lays out, and the sanitiser that applies both.
#include "components/plan_content.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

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

// A number with an optional unit as a style value writes it ("12px", "1.5", "150%").
struct Measure {
    double number;
    QString unit; // lower case; empty for a bare number
};

std::optional<Measure> measureOf(const QString &value) {
    static const QRegularExpression form(QStringLiteral(R"(^([+-]?(?:\d{1,9}(?:\.\d{1,9})?|\.\d{1,9}))([a-z%]*)$)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto m = form.match(value);
    if (!m.hasMatch()) return std::nullopt;
    return Measure{m.captured(1).toDouble(), m.captured(2).toLower()};
}

QString numberText(double number) { return QString::number(number, 'g', 6); }

// A type size in pixels or points within what a plan text needs, or a size keyword; a
// form Qt does not read goes.
std::optional<QString> boundedFontSize(const QString &value) {
    static const QRegularExpression keyword(QStringLiteral("^(xx-small|x-small|small|medium|large|x-large|xx-large)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (keyword.match(value).hasMatch()) return value.toLower();
    const auto m = measureOf(value);
    if (!m) return std::nullopt;
    if (m->unit == QLatin1String("px"))
        return numberText(std::clamp(std::round(m->number), RichContent::kMinFontPixels, RichContent::kMaxFontPixels)) +
               QLatin1String("px");
    if (m->unit == QLatin1String("pt"))
        return numberText(std::clamp(m->number, RichContent::kMinFontPoints, RichContent::kMaxFontPoints)) +
               QLatin1String("pt");
    return std::nullopt;
}

// A line height as a percentage, a factor or pixels within what a plan text needs, or
// "normal"; a form Qt does not read goes.
std::optional<QString> boundedLineHeight(const QString &value) {
    if (value.compare(QLatin1String("normal"), Qt::CaseInsensitive) == 0) return QStringLiteral("normal");
    const auto m = measureOf(value);
    if (!m) return std::nullopt;
    const double least = RichContent::kMinLineHeightPercent, most = RichContent::kMaxLineHeightPercent;
    if (m->unit == QLatin1String("%")) return numberText(std::clamp(m->number, least, most)) + QLatin1Char('%');
    if (m->unit.isEmpty()) return numberText(std::clamp(m->number, least / 100, most / 100));
    if (m->unit == QLatin1String("px"))
        return numberText(std::clamp(std::round(m->number), 0.0, RichContent::kMaxLineHeightPixels)) +
               QLatin1String("px");
    return std::nullopt;
}

// The value a kept property may have: sizes and line heights bounded, the rest as written.
std::optional<QString> boundedStyleValue(const QString &property, const QString &value) {
    if (property == QLatin1String("font-size")) return boundedFontSize(value);
    if (property == QLatin1String("line-height")) return boundedLineHeight(value);
    return value;
}

QString sanitizeStyle(const QString &style) {
    QStringList kept;
    for (const QString &declaration : style.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        const QString property = declaration.left(colon).trimmed().toLower();
        const QString value = declaration.mid(colon + 1).trimmed();
        if (value.isEmpty() || !allowedStyleProperties().contains(property) || !safeStyleValue(value)) continue;
        if (const auto bounded = boundedStyleValue(property, value)) kept << property + QLatin1Char(':') + *bounded;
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
        return QString::number(std::clamp(value.toInt(), 1, RichContent::kMaxCellSpan));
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

// Parts of a table, kept only inside one: Qt makes a table of its own around a row
// outside any.
bool isTablePart(const QString &tag) { return isOneOf(tag, {"thead", "tbody", "tfoot", "tr", "td", "th", "caption"}); }

// The grid Qt lays a table out in: every row as wide as the widest, and a cell placed
// after the columns that cells of the rows above still cover. Qt's layout time grows with
// the cells of this grid, written or not.
class TableGrid {
public:
    void startRow() {
        ++m_row;
        m_column = 0;
    }
    void addCell(int colspan, int rowspan) {
        if (m_row < 0) startRow();
        while (m_column < int(m_coveredTo.size()) && m_coveredTo[size_t(m_column)] >= m_row) ++m_column;
        const int end = m_column + colspan;
        if (end > int(m_coveredTo.size())) m_coveredTo.resize(size_t(end), -1);
        for (int c = m_column; c < end; ++c) m_coveredTo[size_t(c)] = m_row + rowspan - 1;
        m_column = end;
        m_lastRow = std::max(m_lastRow, m_row + rowspan - 1);
    }
    qint64 cells() const { return qint64(std::max(m_row, m_lastRow) + 1) * qint64(m_coveredTo.size()); }

private:
    std::vector<int> m_coveredTo; // per column: the last row a cell covers
    int m_row = -1;
    int m_column = 0;
    int m_lastRow = -1;
};

// A cell's span as kept (1 when none is written).
int spanOf(const std::vector<Attribute> &kept, const char *name) {
    for (const Attribute &attr : kept)
        if (attr.name == QLatin1String(name)) return attr.value.toInt();
    return 1;
}

// The elements open in the sanitised output, innermost last. Every element it closes is
// closed there with its tag, so Qt's parser sees the nesting counted here.
class OpenElements {
public:
    explicit OpenElements(QString &out) : m_out(out) {}

    int depth() const { return int(m_open.size()); }
    int tables() const { return int(m_tables.size()); }
    // The grid of the innermost open table; none outside tables.
    TableGrid *innermostTable() { return m_tables.empty() ? nullptr : &m_tables.back(); }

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
    void open(const QString &tag) {
        m_open.push_back(tag);
        if (tag == QLatin1String("table")) m_tables.emplace_back();
    }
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
            if (m_open.back() == QLatin1String("table")) m_tables.pop_back();
            m_open.pop_back();
        }
    }

    QString &m_out;
    std::vector<QString> m_open;
    std::vector<TableGrid> m_tables; // of the open tables, innermost last
};

} // namespace

QString RichContent::sanitizeHtml(const QString &html) {
    static const QRegularExpression tagName(QStringLiteral(R"(</?([A-Za-z][A-Za-z0-9]*))"));
    QString out;
    out.reserve(html.size());
    OpenElements open(out);
    int elements = 0;
    qint64 tableCells = 0; // of every table's grid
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
        if (isTablePart(tag) && !open.innermostTable()) {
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
        // The first of attributes written twice, as HTML takes it: the spans counted are
        // the spans Qt sees.
        std::vector<Attribute> kept;
        QSet<QString> seen;
        if (tag != QLatin1String("pre"))
            for (const Attribute &attr : parseAttributes(attrs)) {
                if (seen.contains(attr.name)) continue;
                seen.insert(attr.name);
                if (auto value = sanitizeAttribute(tag, attr.name, attr.value)) kept.push_back({attr.name, *value});
            }
        if (TableGrid *grid = isOneOf(tag, {"tr", "td", "th"}) ? open.innermostTable() : nullptr) {
            const qint64 before = grid->cells();
            if (tag == QLatin1String("tr")) grid->startRow();
            else grid->addCell(spanOf(kept, "colspan"), spanOf(kept, "rowspan"));
            const qint64 grown = grid->cells() - before;
            if (tableCells + grown > RichContent::kMaxTableCells) {
                // The table ends here; the rest of it follows as its text.
                open.close(QStringLiteral("table"));
                out += QLatin1Char(' ');
                flattened = Flattened{QStringLiteral("table"), 1};
                continue;
            }
            tableCells += grown;
        }
        ++elements;
        if (!isVoid(tag)) open.open(tag);
        out += QLatin1Char('<') + tag;
        if (tag == QLatin1String("pre")) {
            // Its lines wrap: Qt lays out a long line that may not wrap very slowly.
            out += QLatin1String(" style=\"white-space:pre-wrap\">");
            continue;
        }
        for (const Attribute &attr : kept)
            out += QLatin1Char(' ') + attr.name + QLatin1String("=\"") + attr.value.toHtmlEscaped() + QLatin1Char('"');
        out += QLatin1Char('>');
    }
    return out;
}
