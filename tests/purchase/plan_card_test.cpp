// The price text, the plan card's offer and button, and the four forms of a plan's
// rich content, with HTML that must neither run nor load anything.
#include "purchase_fixture.h"

#include "components/plan_card.h"
#include "components/plan_content.h"
#include "components/pressable.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <limits>

namespace {

using Form = RichContent::Form;

// Prices are in fen, 100 to the yuan: 1000 gives ¥10, while 1050 keeps two decimals as ¥10.50. The
// minus follows the currency sign. For -5 the whole part is -5 / 100 = 0, which carries no sign,
// so the minus can't be taken from that quotient. The two limits rule out going through a double,
// which would round them, and a plain negation, since negating the minimum overflows qint64.
TEST(FormatPriceCny, WholeYuanOrTwoDecimals) {
    const std::pair<qint64, const char *> cases[] = {
        {1000, "¥10"},   {1050, "¥10.50"}, {1999, "¥19.99"}, {1, "¥0.01"},     {0, "¥0"},
        {-250, "¥-2.50"}, {-5, "¥-0.05"},  {-300, "¥-3"},    {100005, "¥1000.05"},
        {std::numeric_limits<qint64>::max(), "¥92233720368547758.07"},
        {std::numeric_limits<qint64>::min(), "¥-92233720368547758.08"},
    };
    // ¥ lies outside ASCII, so the expected text is decoded as UTF-8. The amount is printed to
    // tell which row failed.
    for (const auto &[fen, text] : cases) EXPECT_EQ(formatPriceCny(fen), QString::fromUtf8(text)) << fen;
}

class PlanCardTest : public PurchaseTest {};

// Each case builds a card from its own prices and reads the footer. Where there is a button, a
// click must hand the callback the period and price that the footer advertises.
TEST_F(PlanCardTest, OffersTheCheapestPeriod) {
    struct Case {
        const char *name;
        json prices;
        QString footer;          // the button's text, or the free text
        QString key;             // "" when there is no button
        qint64 price;
        QString label;
    };
    // The lowest price above zero wins; reset_price doesn't count, and a plan left without such a
    // price is free. On a tie the shorter period wins: year_price beats two_year_price at 1450,
    // although nlohmann's json sorts its keys and so holds two_year_price first. A one-time price
    // is shown bare, a recurring one as a "from" price.
    const Case cases[] = {
        {"from the month", {{"month_price", 1000}, {"year_price", 10000}}, translate("purchase.from_price", {"¥10"}),
         "month_price", 1000, translate("purchase.monthly")},
        {"one time only", {{"onetime_price", 5000}}, QStringLiteral("¥50"), "onetime_price", 5000, translate("purchase.one_time")},
        {"equal prices: the earlier period", {{"quarter_price", 900}, {"month_price", 900}},
         translate("purchase.from_price", {"¥9"}), "month_price", 900, translate("purchase.monthly")},
        {"a later period cheaper", {{"month_price", 1500}, {"year_price", 1450}, {"two_year_price", 1450}},
         translate("purchase.from_price", {"¥14.50"}), "year_price", 1450, translate("purchase.yearly")},
        {"nothing priced", {{"reset_price", 800}}, translate("purchase.free"), "", 0, {}},
        {"zero prices", {{"month_price", 0}, {"onetime_price", 0}, {"reset_price", 800}}, translate("purchase.free"), "", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json plan = {{"id", 3}, {"name", "Pro"}, {"transfer_enable", 200}};
        plan.update(c.prices);
        std::vector<std::tuple<QString, QString, qint64>> bought;
        // The callback holds bought by reference, so bought is declared before the card and
        // outlives it.
        PlanCard card(PlanData::fromJson(plan), false, AppTheme::current(),
                      [&](const PlanData &p, const QString &label, const QString &key, qint64 price) {
                          EXPECT_EQ(p.id, 3);
                          bought.emplace_back(label, key, price);
                      });
        EXPECT_EQ(card.footerText(), c.footer);
        // A free plan ends here, as it has no button to click.
        if (c.key.isEmpty()) {
            EXPECT_EQ(card.buyButton(), nullptr);
            continue;
        }
        // ASSERT leaves the whole test, not just this case, and so keeps the click below off a
        // null button.
        ASSERT_NE(card.buyButton(), nullptr);
        // mouseClick aims at the middle of the button, so the card needs its size and layout
        // first.
        card.resize(360, 400);
        card.show();
        QTest::mouseClick(card.buyButton(), Qt::LeftButton);
        // One click must report one purchase; the check also guards bought[0].
        ASSERT_EQ(bought.size(), 1u);
        EXPECT_EQ(bought[0], std::make_tuple(c.label, c.key, c.price));
    }
}

TEST_F(PlanCardTest, TrafficChipAndContent) {
    // Content of nothing but white space counts as none, so the card makes no content widget and
    // content() is null. The missing transfer_enable reads as 0. Neither plan here has a price, so
    // there is no buy button and the empty callback is not needed.
    PlanCard blank(PlanData::fromJson({{"name", "A"}, {"content", " \n\t"}}), true, AppTheme::current(), {});
    EXPECT_EQ(blank.content(), nullptr);
    EXPECT_EQ(blank.findChild<QLabel *>(QStringLiteral("planTraffic"))->text(), QStringLiteral("0 GB"));
    // The traffic comes as the string "300" here and must be read like the number.
    PlanCard full(PlanData::fromJson({{"name", "B"}, {"content", "  Fast  "}, {"transfer_enable", "300"}}), false,
                  AppTheme::current(), {});
    ASSERT_NE(full.content(), nullptr);
    EXPECT_EQ(full.content()->form(), Form::plainText);
    EXPECT_EQ(full.findChild<QLabel *>(QStringLiteral("planTraffic"))->text(), QStringLiteral("300 GB"));
}

// The forms are tried in order and plain text is what remains. A feature list needs at least one
// entry with a non-blank feature, so "[]" and "[1,2]" are shown as they are written. HTML needs
// something shaped like a tag: "a < b and c > d" has both brackets but no tag.
TEST(RichContentForms, FirstFormThatFits) {
    // For Markdown, one to six hashes at the very start of a line, a list mark or a bold pair is
    // enough. A single-star word is not, nor is an indented heading, though markdownBlocks accepts
    // both once a text has been taken for Markdown.
    const std::pair<const char *, Form> cases[] = {
        {"", Form::empty},
        {"  \n ", Form::empty},
        {R"([{"feature":"A","support":true},{"feature":" ","support":true},{"x":1}])", Form::featureList},
        {"[]", Form::plainText},
        {"[1,2]", Form::plainText},
        {R"([{"feature":" "}])", Form::plainText},
        {"one<br>two", Form::html},
        {"a < b and c > d", Form::plainText},
        {"#### four\n- a", Form::markdown},
        {"  # indented", Form::plainText},
        {"Price **20** only", Form::markdown},
        {"a *word* here", Form::plainText},
        {"line one\nline two", Form::plainText},
        {"+ plus item", Form::markdown},
        {"###### six", Form::markdown},
        {"####### seven", Form::plainText},
    };
    for (const auto &[text, form] : cases) EXPECT_EQ(RichContent::formOf(QString::fromUtf8(text)), form) << text;
}

// Only the JSON value true means supported: 1, "true" and a missing key all give false. The text
// is trimmed, and the number 7 becomes "7". The null feature and the bare string "x" are skipped,
// so six entries leave four items.
TEST(RichContentForms, FeatureItems) {
    const auto items = RichContent::tryFeatureList(
        QStringLiteral(R"([{"feature":" A ","support":true},{"feature":"B","support":1},{"feature":"C","support":"true"},)"
                       R"({"feature":7},{"feature":null},"x"])"));
    // The result is an optional, so it is checked before it is dereferenced, and its size before
    // the loop indexes it.
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 4u);
    const std::pair<QString, bool> expected[] = {{"A", true}, {"B", false}, {"C", false}, {"7", false}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*items)[i].text, expected[i].first);
        EXPECT_EQ((*items)[i].supported, expected[i].second);
    }
}

TEST(RichContentForms, MarkdownBlocksAndInlineMarks) {
    using Kind = RichContent::MarkdownBlock::Kind;
    // Blank lines before the first block vanish, while each later one makes its own gap: the two
    // after "- a" give two. Lines are trimmed before they are matched, so the indented "##" is a
    // heading and the indented "* b" an item.
    const auto blocks = RichContent::markdownBlocks(QStringLiteral("\n\n#### four\n- a\n\n\n  ## Title **x**  \n  * b\nplain "));
    // Four hashes make no heading: that line keeps its marks as plain text, although formOf takes
    // it as a sign of Markdown. The heading keeps its ** too, because bold and italic are split
    // off separately by inlineSpans.
    const std::vector<std::pair<Kind, QString>> expected = {
        {Kind::line, "#### four"}, {Kind::listItem, "a"},          {Kind::gap, ""},       {Kind::gap, ""},
        {Kind::heading, "Title **x**"}, {Kind::listItem, "b"}, {Kind::line, "plain"},
    };
    ASSERT_EQ(blocks.size(), expected.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].kind, expected[i].first) << i;
        EXPECT_EQ(blocks[i].text, expected[i].second) << i;
    }

    using Span = RichContent::Span;
    // The star in "c * d" has no partner, so it stays in the text and doesn't split the last plain
    // span.
    const auto spans = RichContent::inlineSpans(QStringLiteral("a **1** b *it* c * d"));
    const std::vector<std::pair<Span::Kind, QString>> want = {
        {Span::Kind::plain, "a "}, {Span::Kind::bold, "1"},   {Span::Kind::plain, " b "},
        {Span::Kind::italic, "it"}, {Span::Kind::plain, " c * d"},
    };
    ASSERT_EQ(spans.size(), want.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].kind, want[i].first) << i;
        EXPECT_EQ(spans[i].text, want[i].second) << i;
    }
}

// The sanitizer writes its output anew from what it recognises, so attribute values come out in
// double quotes whatever the input used. Script, style and iframe go with everything inside them,
// and an unclosed script takes the rest of the text along. Other unwanted tags go alone. Text that
// merely looks like markup is kept and escaped, as in "1 &lt; 2" and the unfinished "<img src=".
TEST(RichContentHtml, OnlyAllowedTagsAndAttributesRemain) {
    // Style is filtered by property: the url background goes while color and font-size stay. A
    // value containing a character reference is dropped, and a style left empty takes its
    // attribute with it. In title="a>b" the quoted > must not end the tag. The <p> of that row
    // stays open, as elements still open at the end of the text get no closing tag.
    const std::pair<const char *, const char *> cases[] = {
        {"<p style=\"color:#888\"><strong>300 GB</strong></p>", "<p style=\"color:#888\"><strong>300 GB</strong></p>"},
        {"a<script>alert(1)</script>b<SCRIPT src=x></SCRIPT>c", "abc"},
        {"<img src=\"http://example.com/x.png\" onerror=\"alert(1)\">x", "x"},
        {"<a href=\"javascript:alert(1)\" onclick=\"x()\">link</a>", "<a>link</a>"},
        {"<style>p{background:url(/etc/passwd)}</style><p>t</p>", "<p>t</p>"},
        {"<link rel=stylesheet href=\"http://e/x.css\"><p>t</p>", "<p>t</p>"},
        {"<table background=\"file:///etc/x.png\"><tr><td colspan=2>t</td></tr></table>",
         "<table><tr><td colspan=\"2\">t</td></tr></table>"},
        {"<p style=\"background-image:url(x.png);color:red;font-size:12px\">t</p>",
         "<p style=\"color:red;font-size:12px\">t</p>"},
        {"<p style=\"color:&#x75;rl(x)\">t</p>", "<p>t</p>"},
        {"<span style='color: rgb(1, 2, 3)'>t</span>", "<span style=\"color:rgb(1, 2, 3)\">t</span>"},
        {"<font color=\"red\" face=\"x\">t</font>", "<font color=\"red\">t</font>"},
        {"<iframe src=\"http://e\">inside</iframe>after", "after"},
        {"<!-- note --><p>t</p><!doctype html>", "<p>t</p>"},
        {"1 < 2 and 3 > 2", "1 &lt; 2 and 3 &gt; 2"},
        {"<p>open <b title=\"a>b\">bold</b>", "<p>open <b>bold</b>"},
        {"<script>never closed", ""},
        {"x <img src=", "x &lt;img src="},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(RichContent::sanitizeHtml(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// Every closing tag closes an open element, HTML's implied ends are written out, and what
// lies past the nesting, table and element caps is flattened to its text.
TEST(RichContentHtml, NestingAndCountAreBounded) {
    // In the last row </b> first closes the <i> inside it, so the later </i> matches nothing and
    // is dropped, leaving y unstyled. Stray closing tags go the same way, and </br> adds no second
    // break.
    const std::pair<QString, QString> cases[] = {
        {"<ul><li>a<li>b</ul>", "<ul><li>a</li><li>b</li></ul>"},
        {"<table><tr><td>a<td>b<tr><td>c</table>", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"},
        {"<p>one<p>two<div>three</div>", "<p>one</p><p>two</p><div>three</div>"},
        {"a</b></p>b<br></br>", "ab<br>"},
        {"<b><i>x</b>y</i>", "<b><i>x</i></b>y"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(RichContent::sanitizeHtml(in), out) << in.toStdString();

    // The QString parameter lets callers pass plain literals, which have no repeated() of their
    // own.
    auto repeated = [](const QString &part, int n) { return part.repeated(n); };
    // The input has to nest deeper than kMaxDepth, or the counts below would not show the cap at
    // work.
    const QString divs = RichContent::sanitizeHtml(repeated("<div>", 40) + "deep" + repeated("</div>", 40) + "after");
    EXPECT_EQ(divs.count("<div>"), RichContent::kMaxDepth);
    EXPECT_EQ(divs.count("</div>"), RichContent::kMaxDepth);
    EXPECT_TRUE(divs.contains("deep"));
    // Closing tags of the flattened divs must not close kept ones. If they did, some </div> would
    // come too early and "after" would no longer follow an unbroken run of kMaxDepth of them.
    EXPECT_TRUE(divs.endsWith(repeated("</div>", RichContent::kMaxDepth) + "after")) << divs.toStdString();
    // These tables are never closed, so the output ends with the text itself and not with closing
    // tags.
    const QString tables = RichContent::sanitizeHtml(repeated("<table><tr><td>", 20) + "x");
    EXPECT_EQ(tables.count("<table>"), RichContent::kMaxTableDepth);
    EXPECT_TRUE(tables.endsWith("x"));
    // Only the elements are capped, not the text: all 5000 letters remain, those past the cap
    // without their <b>.
    const QString many = RichContent::sanitizeHtml(repeated("<b>x</b>", 5000));
    EXPECT_EQ(many.count("<b>"), RichContent::kMaxElements);
    EXPECT_EQ(many.count(u'x'), 5000);
}

// One kept value can cost Qt's layout as much as a deep tree: type sizes and line heights
// are brought into a plan text's range (a form Qt does not read goes), cell spans too.
TEST(RichContentHtml, KeptSizesHeightsAndSpansAreBounded) {
    // Numbers are clamped to the nearest bound: line-height to 50–300%, a factor of at most 3 or
    // 0–60px, font-size to 6–40px or at most 30pt, spans to 1–10. So 99999999% becomes 300% and
    // colspan=0 becomes 1. Values already in range pass unchanged and keywords are lowercased.
    // Exponents, em line heights and percentage font sizes are removed rather than clamped, which
    // leaves the other properties in place.
    const std::pair<const char *, const char *> cases[] = {
        {"<p style=\"line-height: 99999999%\">a</p>", "<p style=\"line-height:300%\">a</p>"},
        {"<p style=\"line-height:1%\">a</p>", "<p style=\"line-height:50%\">a</p>"},
        {"<p style=\"line-height:150%\">a</p>", "<p style=\"line-height:150%\">a</p>"},
        {"<p style=\"line-height:999999\">a</p>", "<p style=\"line-height:3\">a</p>"},
        {"<p style=\"line-height:1.4\">a</p>", "<p style=\"line-height:1.4\">a</p>"},
        {"<p style=\"line-height:99999px\">a</p>", "<p style=\"line-height:60px\">a</p>"},
        {"<p style=\"line-height:-5px\">a</p>", "<p style=\"line-height:0px\">a</p>"},
        {"<p style=\"line-height:NORMAL\">a</p>", "<p style=\"line-height:normal\">a</p>"},
        {"<p style=\"line-height:1e9;color:red\">a</p>", "<p style=\"color:red\">a</p>"},
        {"<p style=\"line-height:9em\">a</p>", "<p>a</p>"},
        {"<span style=\"font-size:100000px\">a</span>", "<span style=\"font-size:40px\">a</span>"},
        {"<span style=\"font-size:99999999.5pt\">a</span>", "<span style=\"font-size:30pt\">a</span>"},
        {"<span style=\"font-size:0px\">a</span>", "<span style=\"font-size:6px\">a</span>"},
        {"<span style=\"font-size:14px\">a</span>", "<span style=\"font-size:14px\">a</span>"},
        {"<span style=\"font-size:X-Large\">a</span>", "<span style=\"font-size:x-large\">a</span>"},
        {"<span style=\"font-size:1e9pt\">a</span>", "<span>a</span>"},
        {"<span style=\"font-size:5000%\">a</span>", "<span>a</span>"},
        {"<table><tr><td colspan=999 rowspan=\"999\">a</td><td colspan=0>b</td><td rowspan=3>c</td></tr></table>",
         "<table><tr><td colspan=\"10\" rowspan=\"10\">a</td><td colspan=\"1\">b</td><td rowspan=\"3\">c</td></tr></table>"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(RichContent::sanitizeHtml(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// Qt lays a table out in a grid whose every row is as wide as the widest, spans
// included: the tables end once their grids would pass kMaxTableCells cells, the rest
// following as text, and table parts outside a table (around which Qt would make one)
// are dropped.
TEST(RichContentHtml, TablesAreBoundedByTheirGrids) {
    // The two dropped opening tags leave one space each, which keeps the text of neighbouring
    // cells apart; the closing tags leave nothing.
    EXPECT_EQ(RichContent::sanitizeHtml("<tr><td colspan=9>a</td></tr>b"), "  ab");
    const QString small = "<table><tr><td colspan=\"2\">a</td></tr><tr><td>b</td><td>c</td></tr></table>";
    // Two rows of two columns are far below the cap, so this table only gets its implied ends
    // written out.
    EXPECT_EQ(RichContent::sanitizeHtml("<table><tr><td colspan=2>a<tr><td>b<td>c</table>"), small);
    // The first of two equal attributes counts, whatever its case: COLSPAN=10 is ignored. The same
    // holds when the first is unusable, so rowspan=x is dropped and the 9 after it doesn't take
    // its place.
    EXPECT_EQ(RichContent::sanitizeHtml("<table><tr><td colspan=1 COLSPAN=10 rowspan=x rowspan=9>a</table>"),
              "<table><tr><td colspan=\"1\">a</td></tr></table>");

    // The first row is ten columns wide, so each one-cell row below it costs ten cells as well.
    // The budget therefore ends after kMaxTableCells / 10 rows, counting the wide one.
    const auto rows = RichContent::kMaxTableCells / 10;
    const QString wide = RichContent::sanitizeHtml("<table><tr><td colspan=10>x</td></tr>" +
                                                   QStringLiteral("<tr><td>y</td></tr>").repeated(60) + "</table>after");
    EXPECT_EQ(wide.count("<tr>"), rows);
    // Rows past the cap lose their tags but not their text, so all 60 letters are still there.
    EXPECT_EQ(wide.count(u'y'), 60);
    EXPECT_TRUE(wide.endsWith("after")) << wide.toStdString();
    // The table is closed where the budget ends, so the </table> in the input finds nothing open
    // and must not be written again.
    EXPECT_EQ(wide.count("</table>"), 1);

    // Each row's cell spans ten rows and ten columns, so each is placed right of the last.
    const QString spans = RichContent::sanitizeHtml(
        "<table>" + QStringLiteral("<tr><td colspan=999 rowspan=999>x</td></tr>").repeated(99) + "</table>");
    // After clamping, each cell adds ten columns: the third reaches column 30, and a fourth would
    // widen every row to 40, which is over the budget. The other 96 letters follow as text.
    EXPECT_EQ(spans.count("<td"), 3);
    EXPECT_EQ(spans.count(u'x'), 99);
    // The tables of a text share the budget.
    const QString many = RichContent::sanitizeHtml(QStringLiteral("<table><tr><td colspan=10>x</table>").repeated(60));
    // Each table is a single row of ten columns and costs ten cells. A budget counted per table
    // would keep all 60.
    EXPECT_EQ(many.count("<td"), RichContent::kMaxTableCells / 10);
    EXPECT_EQ(many.count(u'x'), 60);
}

// Bodies that Qt's layout would take seconds or minutes over (tables in tables, lists in
// lists, wide or spanned tables, long texts, long lists of lines or features, huge type
// sizes and line heights) render within a second of the thread's processor time, as a
// plan's content and as a notice's.
TEST_F(PlanCardTest, HostileContentRendersWithinASecond) {
    // The bodies reach all four forms: "many lines" is plain text, "long markdown" starts its
    // lines with a list mark, and the rest are HTML or a feature list. That list ends with an
    // extra entry because the repeated part ends in a comma, and a trailing comma would make the
    // JSON invalid and the body plain text.
    const std::pair<const char *, QString> bodies[] = {
        {"20 nested tables", QStringLiteral("<table><tr><td>").repeated(20) + "deep" +
                                 QStringLiteral("</td></tr></table>").repeated(20)},
        {"10,000 nested lists", QStringLiteral("<ul><li>").repeated(10000) + "x"},
        {"tables side by side", QStringLiteral("<table><tr><td><table><tr><td><table><tr><td>x</td></tr></table></td>"
                                               "</tr></table></td></tr></table>")
                                    .repeated(400)},
        {"long text", QStringLiteral("word ").repeated(100000)},
        {"many lines", QStringLiteral("a line\n").repeated(10000)},
        {"pre", QStringLiteral("<pre>") + QStringLiteral("a line\n").repeated(2000) + QStringLiteral("</pre>")},
        {"long pre line", QStringLiteral("<pre>") + QStringLiteral("a word ").repeated(2000) + QStringLiteral("</pre>")},
        {"paragraphs and breaks", QStringLiteral("<p>x<br>").repeated(2000)},
        {"wide table", QStringLiteral("<table><tr>") + QStringLiteral("<td>cell").repeated(5000)},
        {"long table", QStringLiteral("<table>") + QStringLiteral("<tr><td>row").repeated(5000)},
        {"huge type", QStringLiteral("<span style=\"font-size:100000px;line-height:100000%\">W</span>").repeated(20)},
        {"huge line height", QStringLiteral("<p style=\"line-height: 99999999%\">a</p><p>b</p>")},
        {"huge sizes in blocks", QStringLiteral("<p style=\"font-size:99999999pt;line-height:99999px\">W</p>"
                                                "<div style=\"line-height:99999\">x</div>")
                                     .repeated(60)},
        {"10 rows of huge spans",
         QStringLiteral("<table>") + QStringLiteral("<tr><td colspan=999 rowspan=999>x</td></tr>").repeated(10)},
        {"99 rows of huge spans",
         QStringLiteral("<table>") + QStringLiteral("<tr><td colspan=999 rowspan=999>x</td></tr>").repeated(99)},
        {"a row of huge spans", QStringLiteral("<table><tr>") + QStringLiteral("<td colspan=999 rowspan=999>x").repeated(200)},
        {"a wide first row", QStringLiteral("<table><tr>") + QStringLiteral("<td>x</td>").repeated(100) +
                                 QStringLiteral("<tr><td>y</td></tr>").repeated(48)},
        {"a wide row over many rows", QStringLiteral("<table><tr><td colspan=999>x</td></tr>") +
                                          QStringLiteral("<tr><td>y</td></tr>").repeated(99)},
        {"rows outside a table", QStringLiteral("<tr><td colspan=100>x</td></tr>") + QStringLiteral("<tr></tr>").repeated(190)},
        {"long markdown", QStringLiteral("- **fast** nodes\n").repeated(5000)},
        {"long feature list", "[" + QStringLiteral("{\"feature\":\"f\",\"support\":true},").repeated(5000) +
                                  "{\"feature\":\"end\"}]"},
    };
    // count() drops the unit, so this limit and the timer's elapsed() must stay in the same one.
    const auto budget = timingSlack(std::chrono::milliseconds(1000)).count();
    // The laid-out height stays within what the bounded values allow.
    const int kTallest = 50000;
    for (const auto &[name, body] : bodies) {
        SCOPED_TRACE(name);
        int height = 0;
        ThreadCpuTimer timer;
        {
            // The inner scope destroys the card before the timer is read, so tearing it down
            // counts too. grab() paints the widget, which makes the layout really happen.
            PlanCard card(PlanData::fromJson({{"name", "Pro"}, {"content", body.toStdString()}, {"month_price", 1000}}),
                          false, AppTheme::current(), {});
            card.resize(380, 500);
            card.show();
            (void)card.sizeHint();
            (void)card.grab();
        }
        EXPECT_LT(timer.elapsed(), budget) << "as a plan";
        // The notice gets the full limit for itself, whatever the card has used.
        timer.restart();
        {
            RichContent notice(body, AppTheme::current(), false);
            notice.resize(360, 600);
            notice.show();
            // The height is taken at the width the notice was given, and inside the scope because
            // the widget is gone by the time it is compared.
            height = notice.heightForWidth(360);
            (void)notice.grab();
        }
        EXPECT_LT(timer.elapsed(), budget) << "as a notice";
        // A fast layout can still be absurdly tall, which the time limit alone would not show.
        EXPECT_LT(height, kTallest);
    }
}

// A plan whose content holds a script and a remote image renders neither: the label
// holds neither, and the image's server is never asked.
TEST_F(PlanCardTest, ContentWithScriptAndRemoteImageRendersNeither) {
    FakePanel images;
    // Every path gets a successful answer, so a request for the image would not fail early and
    // would be counted.
    images.setDefault(Answer::text("not an image", 200, "image/png"));
    const std::string remote = images.url() + "/track.png";
    const QString local = env.path() + QStringLiteral("/local.png");
    // The local image really exists, so its absence from the label comes from the sanitizer and
    // not from a missing file.
    QImage(4, 4, QImage::Format_ARGB32).save(local);
    // The two-argument arg() fills every %1 and %2 in one pass, so a percent sign in the address
    // or path is not taken for a placeholder. The local file is named both as a file URL and as a
    // bare path.
    const QString content = QStringLiteral("<p>Fast <b>nodes</b></p><script>document.title='owned'</script>"
                                           "<img src=\"%1\"><img src=\"file://%2\"><img src=\"%2\">"
                                           "<div style=\"background-image:url(%1)\">x</div>")
                                .arg(QString::fromStdString(remote), local);
    PlanCard card(PlanData::fromJson({{"name", "Pro"}, {"content", content.toStdString()}, {"month_price", 1000}}), false,
                  AppTheme::current(), {});
    ASSERT_NE(card.content(), nullptr);
    EXPECT_EQ(card.content()->form(), Form::html);
    card.resize(380, 500);
    card.show();
    QApplication::processEvents();
    (void)card.grab();
    // The labels' source text is joined, so the checks see the markup handed to Qt and not just
    // what it paints.
    QString shown;
    for (QLabel *label : card.content()->findChildren<QLabel *>()) shown += label->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>nodes</b>")));
    for (const char *absent : {"script", "owned", "img", "track.png", "local.png", "url("})
        EXPECT_FALSE(shown.contains(QLatin1String(absent), Qt::CaseInsensitive)) << absent;
    // The request count is read last, after the events and the painting, so that a request sent
    // during either is included.
    SteppedClock::settle();
    EXPECT_EQ(images.count(), 0u);
}

} // namespace
