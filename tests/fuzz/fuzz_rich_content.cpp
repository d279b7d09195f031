// A plan's or a notice's text from the panel, as the rich-content sanitiser hands it to
// Qt's rich-text engine: only allowed tags, each with only its allowed attributes,
// every closing tag closing the innermost open element, no "<" or ">" in the text, the
// nesting, table and element caps kept, table parts only inside tables, and spans, type
// sizes and line heights within their bounds. The markdown reading must hold for any text.

#include "fuzz_support.h"

#include "components/plan_content.h"

#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <string>
#include <vector>

namespace {

// Names stand in lower case only, as the tag pattern below matches no capitals: "<B>" is reported
// as no allowed tag.
const QSet<QString> kAllowedTags = {
    "p",     "br",    "div",   "span",  "b",     "strong",     "i",     "em",  "u",  "s",  "strike", "del",
    "ins",   "small", "big",   "sub",   "sup",   "code",       "pre",   "blockquote", "h1", "h2", "h3", "h4",
    "h5",    "h6",    "ul",    "ol",    "li",    "dl",         "dt",    "dd",  "table", "thead", "tbody", "tfoot",
    "tr",    "td",    "th",    "caption", "hr",  "a",          "font",  "center",
};
const QSet<QString> kAllowedAttributes = {"style", "color", "colspan", "rowspan", "align"};

// "table" itself is left out: it may open anywhere and raises the count that these parts need.
const QSet<QString> kTableParts = {"thead", "tbody", "tfoot", "tr", "td", "th", "caption"};

std::string utf8(const QString &text) { return text.toStdString(); }

// Spans, type sizes and line heights within their bounds.
void checkValue(const QString &name, const QString &value) {
    // toInt clears ok for empty, non-numeric or overflowing text, so only a whole number from 1 to
    // the cap passes.
    if (name == QLatin1String("colspan") || name == QLatin1String("rowspan")) {
        bool ok = false;
        const int span = value.toInt(&ok);
        if (!ok || span < 1 || span > RichContent::kMaxCellSpan) fuzz::fail("a span out of bounds: " + utf8(value));
    }
    if (name != QLatin1String("style")) return;
    static const QRegularExpression measure(QStringLiteral(R"((font-size|line-height):([0-9.]+)(px|pt|%)?(;|$))"));
    auto it = measure.globalMatch(value);
    while (it.hasNext()) {
        const auto m = it.next();
        const double number = m.captured(2).toDouble();
        const QString unit = m.captured(3);
        // The bound follows the unit. A font size in pt has its own cap, any other the pixel cap.
        // A line height without a unit is a multiple, so 1.5 means 150% and is held against the
        // percent cap divided by 100.
        const double most = m.captured(1) == QLatin1String("font-size")
                                ? (unit == QLatin1String("pt") ? RichContent::kMaxFontPoints : RichContent::kMaxFontPixels)
                            : unit == QLatin1String("px") ? RichContent::kMaxLineHeightPixels
                            : unit == QLatin1String("%")  ? RichContent::kMaxLineHeightPercent
                                                          : RichContent::kMaxLineHeightPercent / 100;
        if (number > most) fuzz::fail("a size or height out of bounds: " + utf8(value));
    }
}

// Walks the text once, with the open elements as a stack, so the depth cap is checked against the
// stack's size; "tables" counts the table elements now on it.
void checkSanitised(const QString &html) {
    // Strict on purpose: one space before each attribute, double quotes, no "<" or ">" in a value.
    // "<br/>" does not match and fails.
    static const QRegularExpression tag(QStringLiteral(R"(<(/?)([a-z0-9]+)((?: [a-z]+="[^"<>]*")*)>)"));
    // The "re" delimiter is needed because the pattern contains )" itself, which would end a plain
    // raw string.
    static const QRegularExpression attribute(QStringLiteral(R"re( ([a-z]+)="([^"]*)")re"));
    std::vector<QString> open;
    int tables = 0;
    int elements = 0;
    for (qsizetype i = 0; i < html.size();) {
        // A tag's own ">" is skipped with the tag at the end of the loop, so one met here belongs
        // to the text.
        if (html[i] == QLatin1Char('>')) fuzz::fail("a bare \">\" in the text: " + utf8(html));
        if (html[i] != QLatin1Char('<')) {
            ++i;
            continue;
        }
        // Anchored at i: an unanchored search could find a later tag and step over a malformed
        // "<".
        const auto m = tag.match(html, i, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch()) fuzz::fail("a \"<\" that is no allowed tag: " + utf8(html.mid(i, 80)));
        const QString name = m.captured(2);
        if (!kAllowedTags.contains(name)) fuzz::fail("a tag that is not allowed: " + utf8(name));
        auto attributes = attribute.globalMatch(m.captured(3));
        while (attributes.hasNext()) {
            const auto a = attributes.next();
            if (!kAllowedAttributes.contains(a.captured(1))) fuzz::fail("an attribute that is not allowed");
            checkValue(a.captured(1), a.captured(2));
        }
        // Only opening parts are tested; a closing one must match an open element below anyway.
        if (m.captured(1).isEmpty() && kTableParts.contains(name) && tables == 0)
            fuzz::fail("a table part outside a table: " + utf8(name));
        const bool isVoid = name == QLatin1String("br") || name == QLatin1String("hr");
        if (m.captured(1).isEmpty()) {
            // Void elements count towards this cap but never go on the stack.
            if (++elements > RichContent::kMaxElements) fuzz::fail("more elements than the cap");
            if (!isVoid) open.push_back(name);
            if (int(open.size()) > RichContent::kMaxDepth) fuzz::fail("nested deeper than the cap");
            if (name == QLatin1String("table") && ++tables > RichContent::kMaxTableDepth)
                fuzz::fail("tables nested deeper than the cap");
        } else {
            // For "<b><i></b>" the innermost element is i, so "</b>" fails. empty() comes first
            // because back() needs an element.
            if (isVoid || open.empty() || open.back() != name) fuzz::fail("a closing tag that closes no open element");
            if (name == QLatin1String("table")) --tables;
            open.pop_back();
        }
        i = m.capturedEnd();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Invalid UTF-8 becomes replacement characters, so every input gives a text to test.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkSanitised(RichContent::sanitizeHtml(text));
    // The result is dropped: the call only has to return without a crash.
    RichContent::formOf(text);
    for (const RichContent::MarkdownBlock &block : RichContent::markdownBlocks(text))
        for (const RichContent::Span &span : RichContent::inlineSpans(block.text))
            if (span.text.isEmpty() && span.kind != RichContent::Span::Kind::plain) fuzz::fail("an empty marked span");
    return 0;
}
