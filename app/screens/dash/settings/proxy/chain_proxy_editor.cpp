/*
 * Shows one chained proxy as a form and turns the form into a draft that ChainProxyState checks
 * and stores. Text stays in the input fields until saving, while the type and the detour are held
 * in m_type and m_detourTag, which redraw() paints onto their buttons. Saving closes the sheet
 * only when the state accepts the draft, so refused input stays on screen for correction. The
 * detour comes from a second sheet, opened by a coroutine that must expect this editor to be gone
 * when it resumes.
 */
#include "screens/dash/settings/proxy/chain_proxy_editor.h"

#include "app_theme.h"
#include "components/bottom_sheet.h"
#include "components/ios_style_input.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "screens/dash/settings/proxy/editor_sheet_parts.h"
#include "services/singbox/singbox_tags.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The result has no parent, so the caller must put it into a layout; it then owns the label and
// `field`.
QWidget *labelled(const QString &key, QWidget *field) {
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    v->addWidget(editorFieldLabel(key));
    v->addWidget(field);
    return w;
}

} // namespace

ChainProxyEditor::ChainProxyEditor(ChainProxyState *state, std::optional<int> index, QWidget *parent)
    : QWidget(parent), m_state(state), m_index(index) {
    // `state` must not be null here. An index outside the list is cleared and the sheet adds a
    // proxy instead: with two proxies, index 2 gives the add title, a blank entry and no delete
    // button.
    ChainProxy proxy;
    if (m_index && *m_index >= 0 && *m_index < state->proxies().size()) proxy = state->proxies()[*m_index];
    else m_index.reset();
    m_type = proxy.type;
    // A stored detour that is no longer a candidate appears as the automatic group, and saving the
    // sheet then stores that group in its place.
    m_detourTag = state->detourDisplay(proxy.detour);

    auto *v = new QVBoxLayout(this);
    // The sheet keeps its own margins at the sides: the fields take the rest, so their
    // hints show whole.
    v->setContentsMargins(0, 4, 0, 0);
    v->setSpacing(8);
    auto *title = new QLabel(translate(m_index ? QStringLiteral("chain.edit_title") : QStringLiteral("chain.add_title")));
    title->setStyleSheet(QStringLiteral("font-size:17px; font-weight:600;"));
    v->addWidget(title);

    m_name = new IosStyleInput(translate(QStringLiteral("chain.name_hint")));
    m_name->setText(proxy.name);
    v->addWidget(labelled(QStringLiteral("chain.name"), m_name));

    auto *types = new QHBoxLayout;
    types->setSpacing(6);
    m_socks = new QPushButton(translate(QStringLiteral("chain.type_socks")));
    m_http = new QPushButton(translate(QStringLiteral("chain.type_http")));
    connect(m_socks, &QPushButton::clicked, this, [this] { chooseType(QStringLiteral("socks")); });
    connect(m_http, &QPushButton::clicked, this, [this] { chooseType(QStringLiteral("http")); });
    types->addWidget(m_socks, 1);
    types->addWidget(m_http, 1);
    auto *typeBox = new QWidget;
    typeBox->setLayout(types);
    types->setContentsMargins(0, 0, 0, 0);
    v->addWidget(labelled(QStringLiteral("chain.type"), typeBox));

    auto *address = new QHBoxLayout;
    m_server = new IosStyleInput(translate(QStringLiteral("chain.server_hint")));
    m_server->setText(proxy.server);
    m_port = new IosStyleInput(QStringLiteral("1080"), false, TextInputAction::next, KeyboardType::number);
    // Without a usable port the field stays empty and shows 1080 only as a hint; draft() does not
    // pick the hint up.
    if (proxy.port >= 1) m_port->setText(QString::number(proxy.port));
    address->addWidget(labelled(QStringLiteral("chain.server"), m_server), 3);
    address->addWidget(labelled(QStringLiteral("chain.port"), m_port), 2);
    v->addLayout(address);

    m_username = new IosStyleInput(translate(QStringLiteral("chain.optional")));
    m_username->setText(proxy.username);
    v->addWidget(labelled(QStringLiteral("chain.username"), m_username));
    // A password the keyring could not give: left empty, the stored one is kept.
    m_password = new IosStyleInput(translate(proxy.passwordUnread() ? QStringLiteral("chain.password_unread")
                                                                    : QStringLiteral("chain.optional")),
                                   true);
    m_password->setText(proxy.password);
    v->addWidget(labelled(QStringLiteral("chain.password"), m_password));

    m_detour = new QPushButton;
    m_detour->setProperty("kind", "outlined");
    m_detour->setStyleSheet(QStringLiteral("text-align:left; padding:10px 12px;"));
    connect(m_detour, &QPushButton::clicked, this, [this] {
        // Takes the focus from the text field last used, so that typing does not go on into it
        // under the picker.
        if (QWidget *focused = focusWidget()) focused->clearFocus();
        platform::spawn(pickDetour(), QStringLiteral("[Settings] detour picker"));
    });
    v->addWidget(labelled(QStringLiteral("chain.detour"), m_detour));
    v->addWidget(editorNote(QStringLiteral("chain.detour_hint")));

    // Depends on m_index as corrected above: for a new proxy the delete callback is empty, and
    // editorButtons() then returns no delete button.
    const EditorButtons buttons = editorButtons(this, QStringLiteral("chain.delete"),
                                                m_index ? std::function<void()>([this] { remove(); }) : nullptr,
                                                [this] { save(); });
    m_delete = buttons.remove;
    m_save = buttons.save;
    v->addLayout(buttons.row);
    // The type buttons and the detour button have no colours or text of their own until this call,
    // which needs all three to exist.
    redraw();
}

// Copies the fields as they stand, blanks included; trimming and checking are left to saveProxy(),
// which can then name the wrong field to the user.
ChainProxyDraft ChainProxyEditor::draft() const {
    ChainProxyDraft d;
    d.name = m_name->text();
    d.type = m_type;
    d.server = m_server->text();
    d.port = m_port->text();
    d.username = m_username->text();
    d.password = m_password->text();
    d.detour = m_detourTag;
    return d;
}

// Whatever is not "http" counts as SOCKS, the rule saveProxy() applies too. redraw() highlights a
// button only on an exact match, so m_type has to be one of the two words.
void ChainProxyEditor::chooseType(const QString &type) {
    m_type = type == QLatin1String("http") ? QStringLiteral("http") : QStringLiteral("socks");
    redraw();
}

// A tag that is not a candidate becomes the automatic group, as it does when the state no longer
// exists.
void ChainProxyEditor::chooseDetour(const QString &tag) {
    m_detourTag = m_state ? m_state->detourDisplay(tag) : singbox_tags::kAuto;
    redraw();
}

// Has to follow every change of m_type or m_detourTag, since the buttons do not track those values
// themselves.
void ChainProxyEditor::redraw() {
    const AppTheme &t = AppTheme::current();
    const QString on = QStringLiteral("background:%1; color:%2; border:none; border-radius:10px; padding:8px; font-weight:600;").arg(t.primary.name(), t.onPrimary.name());
    const QString off = QStringLiteral("background:%1; color:%2; border:none; border-radius:10px; padding:8px;").arg(t.surfaceVariant.name(), t.onSurface.name());
    m_socks->setStyleSheet(m_type == QLatin1String("socks") ? on : off);
    m_http->setStyleSheet(m_type == QLatin1String("http") ? on : off);
    m_detour->setText(QStringLiteral("→  ") + m_detourTag + QStringLiteral("   ▾"));
}

// m_state becomes null if the page's state is destroyed while the sheet is open. On success the
// sheet closes at once, without waiting for the list to be written, because saveProxy() stores it
// in the background.
void ChainProxyEditor::save() {
    if (!m_state) return;
    if (m_state->saveProxy(m_index, draft())) closeSheet(this);
}

// Deletes by the position taken when the sheet opened, so it relies on the list keeping its order
// meanwhile.
void ChainProxyEditor::remove() {
    if (!m_state || !m_index) return;
    m_state->deleteProxy(*m_index);
    closeSheet(this);
}

QCoro::Task<void> ChainProxyEditor::pickDetour() {
    if (!m_state) co_return;
    // The editor can be destroyed while the picker is open; after the wait, this pointer must be
    // tested before any member is used.
    QPointer<ChainProxyEditor> self(this);
    const AppTheme &t = AppTheme::current();
    auto *title = new QLabel(translate(QStringLiteral("chain.select_detour")));
    title->setStyleSheet(QStringLiteral("font-size:17px; font-weight:600;"));
    auto *sheet = new BottomSheetWrapper({title}, false);
    for (const QString &tag : m_state->candidates()) {
        const bool current = tag == m_detourTag;
        auto *row = new QPushButton((current ? QStringLiteral("✔  ") : QStringLiteral("○  ")) + tag);
        row->setProperty("kind", "text");
        row->setStyleSheet(current ? QStringLiteral("text-align:left; padding:8px; color:%1; font-weight:700;").arg(t.primaryText.name())
                                   : QStringLiteral("text-align:left; padding:8px; color:%1;").arg(t.onSurface.name()));
        // The row keeps its own copy of the tag, independent of the state's candidate list. The
        // text travels as UTF-8 and is read back as UTF-8 below, so node tags with non-ASCII
        // characters survive.
        connect(row, &QPushButton::clicked, sheet, [sheet, tag] { closeSheet(sheet, tag.toStdString()); });
        sheet->addChild(row);
    }
    auto open = showAppBottomSheet(this, sheet);
    const nlohmann::json chosen = co_await std::move(open);
    // A result that is not a string means no row was tapped, and the detour stays as it was.
    if (!self || !chosen.is_string()) co_return;
    chooseDetour(QString::fromStdString(chosen.get<std::string>()));
}
