// A plan's or a notice's text from the panel, as the rich-content sanitiser hands it to
// Qt's rich-text engine: only allowed tags, each with only its allowed attributes,
// every closing tag closing the innermost open element, no "<" or ">" in the text, and
// the nesting, table and element caps kept. The markdown reading must hold for any text.

#include "fuzz_support.h"

#include "components/plan_content.h"

#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <string>
#include <vector>

namespace {

const QSet<QString> kAllowedTags = {
    "p",     "br",    "div",   "span",  "b",     "strong",     "i",     "em",  "u",  "s",  "strike", "del",
    "ins",   "small", "big",   "sub",   "sup",   "code",       "pre",   "blockquote", "h1", "h2", "h3", "h4",
    "h5",    "h6",    "ul",    "ol",    "li",    "dl",         "dt",    "dd",  "table", "thead", "tbody", "tfoot",
    "tr",    "td",    "th",    "caption", "hr",  "a",          "font",  "center",
};
const QSet<QString> kAllowedAttributes = {"style", "color", "colspan", "rowspan", "align"};

std::string utf8(const QString &text) { return text.toStdString(); }

void checkSanitised(const QString &html) {
    static const QRegularExpression tag(QStringLiteral(R"(<(/?)([a-z0-9]+)((?: [a-z]+="[^"<>]*")*)>)"));
    static const QRegularExpression attribute(QStringLiteral(R"( ([a-z]+)="[^"]*")"));
    std::vector<QString> open;
    int tables = 0;
    int elements = 0;
    for (qsizetype i = 0; i < html.size();) {
        if (html[i] == QLatin1Char('>')) fuzz::fail("a bare \">\" in the text: " + utf8(html));
        if (html[i] != QLatin1Char('<')) {
            ++i;
            continue;
        }
        const auto m = tag.match(html, i, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch()) fuzz::fail("a \"<\" that is no allowed tag: " + utf8(html.mid(i, 80)));
        const QString name = m.captured(2);
        if (!kAllowedTags.contains(name)) fuzz::fail("a tag that is not allowed: " + utf8(name));
        auto attributes = attribute.globalMatch(m.captured(3));
        while (attributes.hasNext())
            if (!kAllowedAttributes.contains(attributes.next().captured(1))) fuzz::fail("an attribute that is not allowed");
        const bool isVoid = name == QLatin1String("br") || name == QLatin1String("hr");
        if (m.captured(1).isEmpty()) {
            if (++elements > RichContent::kMaxElements) fuzz::fail("more elements than the cap");
            if (!isVoid) open.push_back(name);
            if (int(open.size()) > RichContent::kMaxDepth) fuzz::fail("nested deeper than the cap");
            if (name == QLatin1String("table") && ++tables > RichContent::kMaxTableDepth)
                fuzz::fail("tables nested deeper than the cap");
        } else {
            if (isVoid || open.empty() || open.back() != name) fuzz::fail("a closing tag that closes no open element");
            if (name == QLatin1String("table")) --tables;
            open.pop_back();
        }
        i = m.capturedEnd();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkSanitised(RichContent::sanitizeHtml(text));
    RichContent::formOf(text);
    for (const RichContent::MarkdownBlock &block : RichContent::markdownBlocks(text))
        for (const RichContent::Span &span : RichContent::inlineSpans(block.text))
            if (span.text.isEmpty() && span.kind != RichContent::Span::Kind::plain) fuzz::fail("an empty marked span");
    return 0;
}
