/*
 * Lets the user pick applications or processes from a searchable list. AppPickerState holds the
 * entries, the query and the selection, and each change to them emits changed, on which the
 * sheet's refresh() fills the list again. The selection is kept by value, apart from the visible
 * rows, so filtering does not lose choices. The constructor connects everything before it starts
 * load(), and the result travels through closeSheet() as JSON to showAppPickerSheet(), which turns
 * it into a string list.
 */
#include "screens/dash/settings/proxy/app_picker_sheet.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/bottom_sheet.h"
#include "components/icons.h"
#include "components/state_action.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "services/app_logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QFontDatabase>
#include <QListWidget>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <set>

// ---------------------------------------------------------------------------
// State

AppPickerState::AppPickerState(bool appMode, QStringList initialItems, Fetch fetch, QObject *parent)
    : QObject(parent), m_appMode(appMode), m_initial(std::move(initialItems)), m_fetch(std::move(fetch)) {
    // Without a given fetch function, the mode decides between installed applications and running
    // processes.
    if (!m_fetch) m_fetch = appMode ? Fetch(&AppListService::fetchInstalledApps) : Fetch([] { return AppListService::fetchRunningProcesses(); });
    // Drops duplicates and keeps the order of first appearance: a, b, a becomes a, b.
    for (const QString &item : m_initial)
        if (!m_selected.contains(item)) m_selected << item;
}

void AppPickerState::setQuery(const QString &query) {
    m_query = query;
    emit changed();
}

// Ignores case and accepts a match in the label or the value, so "EDIT" finds "Text Editor". An
// empty query returns all entries in their order.
std::vector<PickableEntry> AppPickerState::filtered() const {
    if (m_query.isEmpty()) return m_entries;
    const QString q = m_query.toLower();
    std::vector<PickableEntry> out;
    for (const PickableEntry &e : m_entries)
        if (e.label.toLower().contains(q) || e.value.toLower().contains(q)) out.push_back(e);
    return out;
}

void AppPickerState::toggle(const QString &value) {
    // removeOne() returns false when the value was not selected, and then it is appended.
    // Switching a value off and on again therefore moves it to the end.
    if (!m_selected.removeOne(value)) m_selected << value;
    emit changed();
}

QCoro::Task<void> AppPickerState::load() {
    auto action = attemptAction(this, [this] { return m_fetch(); });
    auto outcome = co_await std::move(action);
    // The failure is logged before the check below, so it is recorded even when the picker has
    // been closed meanwhile.
    if (outcome.failure)
        appLogger().warning(QStringLiteral("[AppList] listing failed: ") + platform::describeException(outcome.failure));
    // The order matters: m_disposed is a member and may be read just when the state is not gone.
    if (outcome.gone || m_disposed) co_return;
    // A failed listing counts as an empty one, so loading still ends and the initial items can be
    // shown.
    const std::vector<PickableEntry> loaded = std::move(outcome.value).value_or(std::vector<PickableEntry>{});
    std::set<QString> listed;
    for (const PickableEntry &e : loaded) listed.insert(e.value);
    std::vector<PickableEntry> entries;
    // Initial items missing from the listing go to the front, with the value as label and no icon,
    // so they can still be deselected. Initial a, a, b with a listing of b, c gives the rows a, b,
    // c: the second a is already in `listed`, and b keeps its loaded entry.
    for (const QString &item : m_initial) {
        if (item.trimmed().isEmpty() || listed.count(item)) continue;
        listed.insert(item);
        entries.push_back({item, item, {}});
    }
    entries.insert(entries.end(), loaded.begin(), loaded.end());
    m_entries = std::move(entries);
    m_loading = false;
    emit changed();
}

// ---------------------------------------------------------------------------
// View

namespace {

constexpr double kHeightFraction = 0.82;
constexpr int kPicture = 34;
constexpr int kRowHeight = 52;
// Carries the entry's value from refresh() to the delegate and the click handler, since the label
// alone does not identify it.
constexpr int kValueRole = Qt::UserRole;

// A row of the list: the entry's picture (its icon with rounded corners, or a tile with
// the mode's symbol), the label on one line, the value under it in a small monospace
// font when it differs, and at the right a filled check mark in the primary colour
// when the value is chosen, an empty circle otherwise. Rows are drawn only when shown.
class PickerRowDelegate : public QStyledItemDelegate {
public:
    PickerRowDelegate(bool appMode, QObject *parent) : QStyledItemDelegate(parent), m_appMode(appMode) {}

    // A row is as wide as the list shows.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override {
        // A fixed height for every row is what permits the list's uniform item sizes.
        return QSize(listWidth(option), kRowHeight);
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const AppTheme &t = AppTheme::current();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Uses the visible width instead of the option's, so the check mark stays inside the list.
        const QRect r(option.rect.left(), option.rect.top(), listWidth(option), option.rect.height());
        if (option.state & QStyle::State_MouseOver) {
            QColor hover = t.onSurface;
            hover.setAlphaF(t.dark ? 0.06f : 0.04f);
            p->setPen(Qt::NoPen);
            p->setBrush(hover);
            p->drawRoundedRect(QRectF(r).adjusted(0, 2, 0, -2), 10, 10);
        }
        // Centred in the row: at a height of 52 the picture of 34 starts 9 pixels below the top.
        const QRectF picture(r.left() + 6, r.top() + (r.height() - kPicture) / 2.0, kPicture, kPicture);
        const QPixmap icon = index.data(Qt::DecorationRole).value<QPixmap>();
        if (!icon.isNull()) {
            QPainterPath clip;
            clip.addRoundedRect(picture, 8, 8);
            p->setClipPath(clip);
            p->drawPixmap(picture.toRect(), icon);
            // The clip has to end here, or the mark and the texts would be cut to the picture's
            // shape.
            p->setClipping(false);
        } else {
            p->setPen(Qt::NoPen);
            p->setBrush(t.surfaceVariant);
            p->drawRoundedRect(picture, 8, 8);
            icons::paint(*p, m_appMode ? icons::Icon::apps : icons::Icon::terminal, picture.adjusted(8, 8, -8, -8),
                         t.onSurfaceMuted);
        }
        const bool chosen = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        const QRectF mark(r.right() - 6 - 22, r.top() + (r.height() - 22) / 2.0, 22, 22);
        icons::paint(*p, chosen ? icons::Icon::checkCircle : icons::Icon::circle, mark, chosen ? t.primary : t.outline);

        const QString label = index.data(Qt::DisplayRole).toString();
        const QString value = index.data(kValueRole).toString();
        const double left = picture.right() + 12;
        // The texts get what remains between the picture and the mark, less a gap of 10 before the
        // mark.
        const double room = mark.left() - 10 - left;
        QFont labelFont = option.font;
        labelFont.setPixelSize(15);
        QFont valueFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        valueFont.setPixelSize(11);
        const QFontMetricsF lm(labelFont), vm(valueFont);
        const bool twoLines = value != label;
        // One or two lines are measured as a block, with 2 pixels between them, so that the block
        // can be centred in the row.
        const double height = lm.height() + (twoLines ? 2 + vm.height() : 0);
        const double top = r.top() + (r.height() - height) / 2.0;
        p->setFont(labelFont);
        p->setPen(t.onSurface);
        p->drawText(QRectF(left, top, room, lm.height()), Qt::AlignLeft | Qt::AlignVCenter, lm.elidedText(label, Qt::ElideRight, room));
        if (twoLines) {
            p->setFont(valueFont);
            p->setPen(t.onSurfaceMuted);
            // Cut in the middle, so that both the start and the end of a long path stay readable.
            p->drawText(QRectF(left, top + lm.height() + 2, room, vm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        vm.elidedText(value, Qt::ElideMiddle, room));
        }
        // The painter is shared with the other rows, so the pen, brush and font set here must not
        // carry over.
        p->restore();
    }

private:
    // The delegate learns the view through the option; without one it falls back to the option's
    // own rectangle.
    static int listWidth(const QStyleOptionViewItem &option) {
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        return view ? view->viewport()->width() : option.rect.width();
    }
    bool m_appMode;
};

} // namespace

AppPickerSheet::AppPickerSheet(bool appMode, QStringList initialItems, AppPickerState::Fetch fetch, QWidget *parent)
    : QWidget(parent), m_state(new AppPickerState(appMode, std::move(initialItems), std::move(fetch), this)) {
    const AppTheme &t = AppTheme::current();
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(20, 8, 20, 16);
    v->setSpacing(10);
    v->addWidget(new SheetHandle, 0, Qt::AlignHCenter);

    auto *header = new QHBoxLayout;
    m_title = new QLabel(translate(appMode ? QStringLiteral("routing.pick_app") : QStringLiteral("routing.pick_process")));
    m_title->setStyleSheet(QStringLiteral("font-size:17px; font-weight:600;"));
    m_count = new QLabel;
    m_count->setStyleSheet(QStringLiteral("color:%1;").arg(t.primaryText.name()));
    header->addWidget(m_title, 1);
    header->addWidget(m_count);
    v->addLayout(header);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("pickerSearch"));
    m_search->setPlaceholderText(translate(QStringLiteral("routing.picker_search")));
    m_search->setClearButtonEnabled(true);
    m_search->addAction(icons::make(icons::Icon::search, t.onSurfaceMuted, 18), QLineEdit::LeadingPosition);
    m_search->setMinimumHeight(40);
    connect(m_search, &QLineEdit::textChanged, m_state, &AppPickerState::setQuery);
    v->addWidget(m_search);

    // refresh() selects these pages by index, so the order in which they are added is fixed: 0
    // spinner, 1 empty text, 2 list.
    m_body = new QStackedWidget;
    auto *spinnerBox = new QWidget;
    auto *sb = new QVBoxLayout(spinnerBox);
    sb->addWidget(new ActivitySpinner(t.primary, 24), 0, Qt::AlignCenter);
    m_body->addWidget(spinnerBox);
    auto *empty = new QLabel(translate(QStringLiteral("routing.picker_empty")));
    empty->setAlignment(Qt::AlignCenter);
    m_body->addWidget(empty);
    m_list = new QListWidget;
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setItemDelegate(new PickerRowDelegate(appMode, m_list));
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListWidget{background:transparent;}"));
    m_list->setCursor(Qt::PointingHandCursor);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows follow the list's width when it changes.
    m_list->setResizeMode(QListView::Adjust);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // toggle() leads to refresh(), which clears the list and deletes `item`, so the value is
        // read out before the call and the item is not used after it.
        m_state->toggle(item->data(kValueRole).toString());
    });
    m_body->addWidget(m_list);
    v->addWidget(m_body, 1);

    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(translate(QStringLiteral("common.cancel")));
    cancel->setProperty("kind", "outlined");
    m_done = new QPushButton;
    m_done->setProperty("kind", "filled");
    // A null result means cancelled, which showAppPickerSheet() keeps apart from an empty
    // selection.
    connect(cancel, &QPushButton::clicked, this, [this] { closeSheet(this, nullptr); });
    connect(m_done, &QPushButton::clicked, this, [this] {
        // Created as an array explicitly: a default JSON value is null, and confirming with
        // nothing chosen would then look like a cancel.
        nlohmann::json list = nlohmann::json::array();
        for (const QString &s : m_state->selected()) list.push_back(s.toStdString());
        closeSheet(this, list);
    });
    buttons->addWidget(cancel, 1);
    buttons->addWidget(m_done, 2);
    v->addLayout(buttons);

    connect(m_state, &AppPickerState::changed, this, &AppPickerSheet::refresh);
    refresh();
    // Started last, because the end of load() runs refresh(), which needs all the widgets and the
    // connection.
    platform::spawn(m_state->load(), QStringLiteral("application picker"));
}

// Runs before the child state is destroyed; load() leaves the entries alone once m_disposed is
// set.
AppPickerSheet::~AppPickerSheet() { m_state->dispose(); }

int AppPickerSheet::bodyIndex() const { return m_body->currentIndex(); }

QSize AppPickerSheet::sizeHint() const {
    const QWidget *w = window();
    // In a window 1000 pixels high the sheet asks for 820. When the sheet is its own window, its
    // height cannot serve as the measure, so a fixed 560 is used.
    const int h = w && w != this ? int(w->height() * kHeightFraction) : 560;
    return {QWidget::sizeHint().width(), h};
}

void AppPickerSheet::paintEvent(QPaintEvent *) { paintSheetSurface(this, BottomSheetWrapper::kCornerRadius); }

void AppPickerSheet::refresh() {
    // The count and the button text are set before the loading check, since the initial items are
    // already selected while the listing runs.
    const int n = int(m_state->selected().size());
    m_count->setText(n > 0 ? translate(QStringLiteral("routing.picker_selected"), {QString::number(n)}) : QString());
    m_done->setText(translate(QStringLiteral("routing.picker_done"), {QString::number(n)}));
    if (m_state->loading()) {
        m_body->setCurrentIndex(0);
        return;
    }
    const std::vector<PickableEntry> rows = m_state->filtered();
    // The empty page stands for an empty listing as well as for a query without matches.
    m_body->setCurrentIndex(rows.empty() ? 1 : 2);
    m_list->clear();
    for (const PickableEntry &e : rows) {
        auto *item = new QListWidgetItem(e.label);
        QPixmap pm;
        // An icon that cannot be decoded is left out, and the delegate then draws its tile with
        // the symbol.
        if (!e.icon.isEmpty() && pm.loadFromData(e.icon)) item->setData(Qt::DecorationRole, pm);
        item->setData(kValueRole, e.value);
        item->setToolTip(e.value);
        item->setCheckState(m_state->isSelected(e.value) ? Qt::Checked : Qt::Unchecked);
        // Enabled is enough for itemClicked. Without the checkable flag the view does not change
        // the check state itself, so the selection in the state stays the one source.
        item->setFlags(Qt::ItemIsEnabled);
        m_list->addItem(item);
    }
}

QCoro::Task<std::optional<QStringList>> showAppPickerSheet(QWidget *context, QStringList initialItems, bool appMode) {
    auto *sheet = new AppPickerSheet(appMode, std::move(initialItems));
    auto open = platform::showSheet(context, sheet);
    const nlohmann::json result = co_await std::move(open);
    // Anything but an array counts as no decision, so the caller can keep its old list; an empty
    // array comes back as an empty list.
    if (!result.is_array()) co_return std::nullopt;
    QStringList out;
    for (const nlohmann::json &v : result)
        if (v.is_string()) out << QString::fromStdString(v.get<std::string>());
    co_return out;
}
