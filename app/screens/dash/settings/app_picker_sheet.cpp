/*
 * Shows a searchable list of applications or processes and hands back the picked values. The state
 * keeps entries, query and picks, and emits a change signal after each step; the sheet answers
 * every signal by redrawing itself from the state, so the widgets hold no data of their own. Done
 * closes the sheet with the picks as a JSON array and Cancel with null, which the awaiting
 * function at the end turns into a list or no value.
 */
#include "screens/dash/settings/app_picker_sheet.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/bottom_sheet.h"
#include "components/icons.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "services/app_logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <set>

// ---------------------------------------------------------------------------
// State

AppPickerState::AppPickerState(bool appMode, QStringList initialItems, Fetch fetch, QObject *parent)
    : QObject(parent), m_appMode(appMode), m_initial(std::move(initialItems)), m_fetch(std::move(fetch)) {
    // A caller can pass its own listing; an empty one selects the service's listing for the mode.
    if (!m_fetch) m_fetch = appMode ? Fetch(&AppListService::fetchInstalledApps) : Fetch(&AppListService::fetchRunningProcesses);
    // Duplicates are dropped here because toggle() removes one match only: a value held twice
    // would stay selected after a click.
    for (const QString &item : m_initial)
        if (!m_selected.contains(item)) m_selected << item;
}

void AppPickerState::setQuery(const QString &query) {
    m_query = query;
    emit changed();
}

std::vector<PickableEntry> AppPickerState::filtered() const {
    if (m_query.isEmpty()) return m_entries;
    // Both sides are lower-cased, so case doesn't count. Blanks in the query do: a single space
    // finds only entries that contain one.
    const QString q = m_query.toLower();
    std::vector<PickableEntry> out;
    for (const PickableEntry &e : m_entries)
        if (e.label.toLower().contains(q) || e.value.toLower().contains(q)) out.push_back(e);
    return out;
}

void AppPickerState::toggle(const QString &value) {
    // A value that is picked again goes to the end: with a and b selected, two clicks on a leave
    // b, a.
    if (!m_selected.removeOne(value)) m_selected << value;
    emit changed();
}

// Merges the fetched entries with the initial items, so a value chosen earlier can still be seen
// and unticked when it's no longer installed or running. A failed listing is logged and counts as
// an empty one, which leaves just the initial items.
QCoro::Task<void> AppPickerState::load() {
    QPointer<AppPickerState> self(this);
    std::vector<PickableEntry> loaded;
    try {
        auto fetch = m_fetch();
        loaded = co_await std::move(fetch);
    } catch (...) {
        appLogger().warning(QStringLiteral("[AppList] listing failed: ") + platform::describeException(std::current_exception()));
    }
    // The sheet can be closed during the fetch; the guarded pointer is tested first, since
    // m_disposed can't be read once the object is gone.
    if (!self || m_disposed) co_return;
    // Holds the values already placed. With initial items a, b, a and fetched b, c the result is
    // a, b, c: a is added once in front, and b keeps its fetched label and icon.
    std::set<QString> listed;
    for (const PickableEntry &e : loaded) listed.insert(e.value);
    std::vector<PickableEntry> entries;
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

// Drawn from the current theme at each call, for entries without a usable icon; its 34 pixels
// match the list's icon size.
QIcon placeholderIcon(bool appMode) {
    QPixmap pm(34, 34);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme &t = AppTheme::current();
    p.setPen(Qt::NoPen);
    p.setBrush(t.surfaceVariant);
    p.drawRoundedRect(QRectF(0, 0, 34, 34), 8, 8);
    p.setPen(QPen(t.onSurface, 1.6));
    QFont f = p.font();
    f.setFamily(QStringLiteral("monospace"));
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(0, 0, 34, 34), Qt::AlignCenter, appMode ? QStringLiteral("▦") : QStringLiteral(">_"));
    return QIcon(pm);
}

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
    m_search->setPlaceholderText(translate(QStringLiteral("routing.picker_search")));
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textChanged, m_state, &AppPickerState::setQuery);
    v->addWidget(m_search);

    // The order of the pages is fixed, because refresh() selects them by index: 0 the spinner, 1
    // the empty text, 2 the list.
    m_body = new QStackedWidget;
    auto *spinnerBox = new QWidget;
    auto *sb = new QVBoxLayout(spinnerBox);
    sb->addWidget(new ActivitySpinner(t.primary, 24), 0, Qt::AlignCenter);
    m_body->addWidget(spinnerBox);
    auto *empty = new QLabel(translate(QStringLiteral("routing.picker_empty")));
    empty->setAlignment(Qt::AlignCenter);
    m_body->addWidget(empty);
    m_list = new QListWidget;
    m_list->setIconSize(QSize(34, 34));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // The value is copied out of the item first: toggle() leads to refresh(), which clears the
        // list and deletes `item`.
        m_state->toggle(item->data(Qt::UserRole).toString());
    });
    m_body->addWidget(m_list);
    v->addWidget(m_body, 1);

    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(translate(QStringLiteral("common.cancel")));
    cancel->setProperty("kind", "outlined");
    m_done = new QPushButton;
    m_done->setProperty("kind", "filled");
    connect(cancel, &QPushButton::clicked, this, [this] { closeSheet(this, nullptr); });
    connect(m_done, &QPushButton::clicked, this, [this] {
        nlohmann::json list = nlohmann::json::array();
        // All picks are returned, including those that the search hides at the moment.
        for (const QString &s : m_state->selected()) list.push_back(s.toStdString());
        closeSheet(this, list);
    });
    buttons->addWidget(cancel, 1);
    buttons->addWidget(m_done, 2);
    v->addLayout(buttons);

    // Connected before the load starts, so its result is shown; the direct call fills in the
    // counts and the spinner until then.
    connect(m_state, &AppPickerState::changed, this, &AppPickerSheet::refresh);
    refresh();
    platform::spawn(m_state->load(), QStringLiteral("application picker"));
}

// Comes before the base destructor, which deletes the state as this widget's child.
AppPickerSheet::~AppPickerSheet() { m_state->dispose(); }

int AppPickerSheet::bodyIndex() const { return m_body->currentIndex(); }

// The height follows the surrounding window: 800 pixels give 656. A sheet that isn't inside
// another window yet is its own window(), and measuring that would make the hint depend on itself,
// so a fixed height is used.
QSize AppPickerSheet::sizeHint() const {
    const QWidget *w = window();
    const int h = w && w != this ? int(w->height() * kHeightFraction) : 560;
    return {QWidget::sizeHint().width(), h};
}

void AppPickerSheet::paintEvent(QPaintEvent *) { paintSheetSurface(this, BottomSheetWrapper::kCornerRadius); }

// Rebuilds the whole list from the state. The counts are set before the loading check because the
// initial items are already selected while the listing runs.
void AppPickerSheet::refresh() {
    const int n = int(m_state->selected().size());
    m_count->setText(n > 0 ? translate(QStringLiteral("routing.picker_selected"), {QString::number(n)}) : QString());
    m_done->setText(translate(QStringLiteral("routing.picker_done"), {QString::number(n)}));
    if (m_state->loading()) {
        m_body->setCurrentIndex(0);
        return;
    }
    const std::vector<PickableEntry> rows = m_state->filtered();
    m_body->setCurrentIndex(rows.empty() ? 1 : 2);
    m_list->clear();
    const QIcon placeholder = placeholderIcon(m_state->appMode());
    for (const PickableEntry &e : rows) {
        QString text = e.label;
        // An entry made from an initial item has the same label and value, so it stays on one
        // line.
        if (e.value != e.label) text += QLatin1Char('\n') + e.value;
        auto *item = new QListWidgetItem(text);
        QPixmap pm;
        // Icon data that is empty or can't be decoded falls back to the placeholder.
        item->setIcon(!e.icon.isEmpty() && pm.loadFromData(e.icon) ? QIcon(pm) : placeholder);
        item->setData(Qt::UserRole, e.value);
        item->setCheckState(m_state->isSelected(e.value) ? Qt::Checked : Qt::Unchecked);
        // Enabled only, without the user-checkable flag: the box can't change by itself, and a
        // click anywhere on the row goes through toggle() once.
        item->setFlags(Qt::ItemIsEnabled);
        m_list->addItem(item);
    }
}

QCoro::Task<std::optional<QStringList>> showAppPickerSheet(QWidget *context, QStringList initialItems, bool appMode) {
    auto *sheet = new AppPickerSheet(appMode, std::move(initialItems));
    auto open = platform::showSheet(context, sheet);
    const nlohmann::json result = co_await std::move(open);
    // Keeps cancelling apart from an empty choice: null gives no value, while Done with nothing
    // ticked gives an empty list, which tells the caller to clear its items.
    if (!result.is_array()) co_return std::nullopt;
    QStringList out;
    for (const nlohmann::json &v : result)
        if (v.is_string()) out << QString::fromStdString(v.get<std::string>());
    co_return out;
}
