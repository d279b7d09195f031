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
// Every kept value is bounded too: type sizes, line heights and cell spans are brought
// into the ranges below, and a size or height in a form Qt does not read is dropped.
// Tables are bounded by the cells of the grids Qt makes of them (kMaxTableCells), and
// their parts are kept only inside a table.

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
    // Kept type sizes, line heights and table cell spans stay within what a plan text
    // needs: one value past them costs Qt's layout as much as a deep tree does.
    static constexpr double kMinFontPixels = 6, kMaxFontPixels = 40;
    static constexpr double kMinFontPoints = 5, kMaxFontPoints = 30;
    static constexpr double kMinLineHeightPercent = 50, kMaxLineHeightPercent = 300;
    static constexpr double kMaxLineHeightPixels = 60;
    static constexpr int kMaxCellSpan = 10;
    // The cells of all tables' grids as Qt lays them out (every row as wide as its table's
    // widest, spans included): a table that would pass it ends there, the rest of it
    // following as text.
    static constexpr qint64 kMaxTableCells = 400;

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
    // nesting, element, value and table caps apply (in plan_content_html.cpp).
    static QString sanitizeHtml(const QString &html);

    // The text of a feature the plan has, and of a heading (translucent on the dark theme).
    static QColor featureText(bool dark);
    static QColor headingText(bool dark);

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
