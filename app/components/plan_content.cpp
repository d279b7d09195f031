/*
 * Turns one text into labels stacked in a single column. The constructor cuts the text, decides
 * its form once and runs the one builder for that form; nothing is rebuilt afterwards. Recognising
 * and splitting are static functions that return plain data, which the builders then turn into
 * widgets. Apart from markdown headings and bullets, the text ends up in rich text labels inside
 * wrapper tags added here, so it must be escaped or sanitised before it is joined to them.
 */
#include "components/plan_content.h"

#include "models/json_convert.h"
#include "platform/json_parse.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// Needed wherever text is placed between tags: "a<b" becomes "a&lt;b" and shows as typed instead
// of opening an element.
QString escapeText(const QString &text) { return text.toHtmlEscaped(); }

// `text` with its line breaks past RichContent::kMaxLines written as blanks.
QString withLinesBounded(QString text) {
    int lines = 1;
    for (QChar &c : text)
        if (c == QLatin1Char('\n') && ++lines > RichContent::kMaxLines) c = QLatin1Char(' ');
    return text;
}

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
        // Spans 1.5 to 14.5 across and 2.5 to 15.5 down, so its centre (8, 9) is that of the 16 by
        // 18 widget and the pen's width stays inside.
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

// Length is counted in UTF-16 units. When the last unit kept would be the first half of a
// surrogate pair, the cut falls one unit earlier, at 19999, so no half character is left.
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
    // Parses the list a second time. The result can be dereferenced because formOf() chose this
    // form by parsing the same trimmed text.
    case Form::featureList: buildFeatureList(*tryFeatureList(t)); break;
    case Form::html: buildHtml(t); break;
    case Form::markdown: buildMarkdown(t); break;
    case Form::plainText: m_column->addWidget(buildPlainText(t)); break;
    }
}

// The order decides mixed texts. A JSON list comes first because its strings may hold tags or
// asterisks, and HTML comes before markdown, so "<p>**x**</p>" is HTML and its asterisks stay
// text.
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
        // Entries of another shape are skipped without rejecting the list: [1, {"feature": "A"}]
        // gives one item.
        if (!entry.is_object() || !entry.contains("feature")) continue;
        FeatureItem item;
        item.text = models::textAt(entry, "feature").trimmed();
        const auto *support = models::member(entry, "support");
        // Just the boolean true counts; a missing value, 1 or the string "true" leaves the feature
        // unsupported.
        item.supported = support && support->is_boolean() && support->get<bool>();
        if (!item.text.isEmpty()) items.push_back(std::move(item));
    }
    // Reporting no list lets formOf() try the other forms, so "[]" is shown as plain text and not
    // as an empty widget.
    if (items.empty()) return std::nullopt;
    return items;
}

bool RichContent::isHtml(const QString &text) {
    // One opening tag anywhere is enough. "<5 GB" and "a < b" do not match, as no letter follows
    // the "<".
    static const QRegularExpression tag(QStringLiteral("<[a-zA-Z][^>]*>"));
    return tag.match(text).hasMatch();
}

bool RichContent::isMarkdown(const QString &text) {
    // List marks may be indented, heading marks may not. Italic marks do not count, so a text with
    // just "*x*" stays plain.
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
        // Trimming the end also removes the "\r" that Windows line ends leave after the split.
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
            // Takes the line and not the core, so its leading blanks survive to be shown by the
            // pre-wrap style.
            blocks.push_back({MarkdownBlock::Kind::line, line});
        }
    }
    return blocks;
}

std::vector<RichContent::Span> RichContent::inlineSpans(const QString &line) {
    // Bold has to be the first alternative: tried first, the italic one would take "**b*" out of
    // "**b**". The line "a **b** *c*" gives plain "a ", bold "b", plain " " and italic "c".
    static const QRegularExpression marks(QStringLiteral(R"(\*\*(.+?)\*\*|\*(.+?)\*)"));
    std::vector<Span> spans;
    qsizetype at = 0;
    auto it = marks.globalMatch(line);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() > at) spans.push_back({line.mid(at, m.capturedStart() - at), Span::Kind::plain});
        // A group that took no part in the match starts at -1, which tells the two alternatives
        // apart.
        const bool bold = m.capturedStart(1) >= 0;
        spans.push_back({bold ? m.captured(1) : m.captured(2), bold ? Span::Kind::bold : Span::Kind::italic});
        at = m.capturedEnd();
    }
    if (at < line.size()) spans.push_back({line.mid(at), Span::Kind::plain});
    return spans;
}

// ---------------------------------------------------------------------------
// Building

QColor RichContent::featureText(bool dark) { return dark ? QColor(255, 255, 255, 178) : QColor(0x1C, 0x1C, 0x1E); }

QColor RichContent::headingText(bool dark) { return dark ? QColor(Qt::white) : QColor(0x1C, 0x1C, 0x1E); }

// Inserts html as it is, so callers must pass text that is already escaped or sanitised. The muted
// colour applies where the markup sets none.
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
    const QColor supportedText = featureText(m_dark);
    QStringList rest;
    for (const FeatureItem &item : items) {
        // Each feature adds exactly one item to the column, so its count is the number of rows. Of
        // 55 features, 50 get a row and the last five are joined without icons.
        if (m_column->count() >= kMaxBlocks) {
            rest << item.text;
            continue;
        }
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
    buildRest(rest);
}

void RichContent::buildHtml(const QString &text) {
    // The wrapper is added after sanitising, so it uses up none of the element and depth limits.
    m_column->addWidget(richLabel(QStringLiteral("<div style=\"line-height:150%\">") + sanitizeHtml(text) +
                                  QStringLiteral("</div>")));
}

void RichContent::buildMarkdown(const QString &text) {
    const QColor headingColor = headingText(m_dark);
    const std::vector<MarkdownBlock> blocks = markdownBlocks(text);
    QStringList rest;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const MarkdownBlock &block = blocks[i];
        // Counts blocks and not layout items, since the spacings added below are items of the
        // column too. Gaps count as blocks. Text past the cap keeps its inline marks as typed.
        if (i >= size_t(kMaxBlocks)) {
            rest << (block.kind == MarkdownBlock::Kind::listItem ? QStringLiteral("• ") + block.text : block.text);
            continue;
        }
        switch (block.kind) {
        case MarkdownBlock::Kind::gap:
            m_column->addSpacing(4);
            break;
        case MarkdownBlock::Kind::heading: {
            // A plain text label needs no escaping; an escaped "<" would show here as "&lt;".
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
            // buildInline() makes its label a child of the whole content widget, so it is handed
            // to the row that lays it out. Beside the separate bullet, wrapped lines stay
            // indented.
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
    // A single plain span means the line has no paired marks. Otherwise each span is escaped by
    // itself, because escaping the finished html would also turn the added tags into text.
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
