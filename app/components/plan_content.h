#pragma once
// Text written by the panel's operator (a plan's content, a notice), shown in the first
// of four forms that fits: a JSON feature list, HTML, a small markdown subset (headings,
// list items, bold and italic), or plain text.
//
// HTML is reduced to an allow-list of formatting tags and attributes before Qt's rich
// text engine sees it: scripts, style sheets, images, frames, links' targets and any
// style that could name a resource are dropped, so nothing runs and nothing is loaded
// from the network or from files. Every other form is the panel's text escaped.
//
// Qt's layout time grows steeply with nesting (tables in tables, lists in lists), so
// what reaches it is bounded: the text is cut at kMaxTextLength characters; elements
// nest at most kMaxDepth deep (tables at most kMaxTableDepth) and count at most
// kMaxElements, the tags beyond that dropped with their text kept (flattened); a text
// breaks into at most kMaxLines lines (later line breaks become blanks), and markdown
// lines and feature items past kMaxBlocks are shown together as one plain paragraph.

#include "app_theme.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

class RichContent : public QWidget {
    Q_OBJECT
public:
    enum class Form { empty, featureList, html, markdown, plainText };

    struct FeatureItem {
        QString text; // trimmed, never empty
        bool supported = false;
    };

    struct Span {
        enum class Kind { plain, bold, italic };
        QString text;
        Kind kind = Kind::plain;
    };

    // One line of a markdown text: a gap for a blank line, a heading (marks not
    // interpreted), a list item or another line (its inline marks interpreted).
    struct MarkdownBlock {
        enum class Kind { gap, heading, listItem, line };
        Kind kind = Kind::line;
        QString text;
    };

    static constexpr qsizetype kMaxTextLength = 20000;
    static constexpr int kMaxDepth = 16;
    static constexpr int kMaxTableDepth = 2;
    static constexpr int kMaxElements = 200;
    static constexpr int kMaxLines = 100;
    static constexpr int kMaxBlocks = 50;

    RichContent(QString text, AppTheme colorScheme, bool isDark, QWidget *parent = nullptr);

    Form form() const { return m_form; }
    // The form `text` renders in.
    static Form formOf(const QString &text);

    // A JSON array of objects with "feature" (and "support": true for a supported one);
    // none when the text is no such list or every feature is blank.
    static std::optional<std::vector<FeatureItem>> tryFeatureList(const QString &text);
    // A tag: "<", a letter, then anything up to the next ">".
    static bool isHtml(const QString &text);
    // "**", a line starting with "-", "*" or "+" and a blank, or with one to six "#" and
    // a blank.
    static bool isMarkdown(const QString &text);
    // The markdown lines as blocks; blank lines before the first block add nothing.
    static std::vector<MarkdownBlock> markdownBlocks(const QString &text);
    // Bold "**x**" and italic "*x*" marks of one line; unpaired asterisks stay text.
    static std::vector<Span> inlineSpans(const QString &line);
    // `html` with only the allowed tags and attributes left; the text between tags kept
    // as it is, a "<" or ">" that starts no tag escaped. Every closing tag closes an open
    // element (a stray one is dropped), an element that HTML ends implicitly (a list
    // item before the next, a cell before the next row) is closed explicitly, and the
    // nesting and element caps apply.
    static QString sanitizeHtml(const QString &html);

private:
    void buildFeatureList(const std::vector<FeatureItem> &items);
    // The rest of a long text past kMaxBlocks, as one plain paragraph.
    void buildRest(const QStringList &lines);
    void buildHtml(const QString &text);
    void buildMarkdown(const QString &text);
    QWidget *buildInline(const QString &line);
    QLabel *buildPlainText(const QString &text);
    QLabel *richLabel(const QString &html);

    Form m_form = Form::empty;
    AppTheme m_scheme;
    bool m_dark;
    QVBoxLayout *m_column;
};
