/*
 * Creates an account from a form whose shape depends on the remote configuration, then tries to
 * sign the new user in. The state validates the input, builds the address and runs the requests;
 * the view holds the widgets and lets refresh() show, hide and relabel them. The configuration is
 * read again at each use, so the same rules decide what is displayed and what handleRegister()
 * demands. Success leads to the dashboard, while an account that could not be signed in closes the
 * page with a success message. The suffix picker runs as a separate sheet and reports its choice
 * back to the state.
 */
#include "screens/auth/register.h"

#include "app_theme.h"
#include "components/auth_form_layout.h"
#include "components/bottom_sheet.h"
#include "components/icons.h"
#include "components/ios_style_input.h"
#include "components/pressable.h"
#include "components/spinner_button.h"
#include "components/state_action.h"
#include "config.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "screens/auth/auth_widgets.h"
#include "screens/dash/dashboard.h"
#include "services/app_logger.h"
#include "services/panel/auth_service.h"
#include "services/request.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// True only for a JSON number equal to 1: both 1 and 1.0 count, while true, "1", a missing key or
// a configuration that is not an object give false.
bool equalsOne(const char *key) {
    const nlohmann::json &site = remoteConfig();
    if (!site.is_object()) return false;
    const auto it = site.find(key);
    return it != site.end() && it->is_number() && *it == 1;
}

} // namespace

// ---------------------------------------------------------------------------
// State

RegisterScreenState::RegisterScreenState(QObject *parent) : CodeSenderState(parent) {
    appLogger().info(QString::fromStdString(remoteConfig().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

bool RegisterScreenState::isEmailVerify() { return equalsOne("is_email_verify"); }

bool RegisterScreenState::isInviteForced() { return equalsOne("is_invite_force"); }

// The order of the configured list is kept, since its first entry is the default suffix. A missing
// key, a value that is not an array and an empty array all give an empty list, which means the
// user types a full address. An entry that is not a string is taken as its JSON text, so the
// number 42 becomes "42".
QStringList RegisterScreenState::emailSuffixes() {
    QStringList out;
    const nlohmann::json &site = remoteConfig();
    if (!site.is_object()) return out;
    const auto it = site.find("email_whitelist_suffix");
    if (it == site.end() || !it->is_array() || it->empty()) return out;
    for (const auto &entry : *it)
        out << (entry.is_string() ? QString::fromStdString(entry.get<std::string>()) : QString::fromStdString(entry.dump()));
    return out;
}

void RegisterScreenState::chooseSuffix(const QString &suffix) {
    m_suffix = suffix;
    emit changed();
}

// An empty list wins over an earlier choice, so a suffix picked before is ignored once the
// configuration has no list.
QString RegisterScreenState::effectiveSuffix() const {
    const QStringList suffixes = emailSuffixes();
    if (suffixes.isEmpty()) return QString();
    return m_suffix.value_or(suffixes.first());
}

// With mail.test as the effective suffix, " user " becomes "user", an at sign and "mail.test". An
// empty name would still give a non-empty result here, which is why handleRegister() tests the
// typed field and not the built address.
QString RegisterScreenState::buildEmail() const {
    const QString name = email.trimmed();
    if (emailSuffixes().isEmpty()) return name;
    return name + QLatin1Char('@') + effectiveSuffix();
}

// Runs in two stages: submitForm() sends the registration, then attemptAction() signs in with the
// same address and password. The inputs are copied first, so edits made during the waits cannot
// make the two stages differ. The password is not trimmed, whereas the address, code and
// invitation are.
QCoro::Task<void> RegisterScreenState::handleRegister() {
    if (busy()) co_return;
    const QString address = buildEmail();
    const QString emailCode = code.trimmed();
    const QString pass = password;
    const QString confirm = confirmation;
    const QString inviteCode = invite.trimmed();
    const bool verify = isEmailVerify();

    // Only the first problem found is reported. With an empty code and two different passwords,
    // the user is asked for the code first and hears of the mismatch on the next try.
    QString problem;
    if (email.trimmed().isEmpty() || pass.isEmpty()) problem = QStringLiteral("auth.fill_all_fields");
    else if (verify && emailCode.isEmpty()) problem = QStringLiteral("auth.code_hint");
    else if (pass != confirm) problem = QStringLiteral("auth.password_mismatch");
    else if (isInviteForced() && inviteCode.isEmpty()) problem = QStringLiteral("auth.invite_code_required");
    if (!problem.isEmpty()) {
        emit toastRequested(ToastKind::error, translate(problem));
        co_return;
    }

    // The code is sent only when the site asks for verification. The invitation is sent whenever
    // one was typed, even if it is optional, and an empty one goes out as no value instead of an
    // empty string.
    const std::optional<QString> sentCode = verify ? std::optional<QString>(emailCode) : std::nullopt;
    const std::optional<QString> sentInvite = inviteCode.isEmpty() ? std::nullopt : std::optional<QString>(inviteCode);
    // This only describes the request; nothing is sent until submitForm() calls it. The captures
    // are copies, so the callable does not depend on the form's fields.
    auto request = [address, pass, sentCode, sentInvite] {
        return AuthService::registerAccount(address, pass, sentCode, sentInvite);
    };

    QPointer<RegisterScreenState> self(this);
    const QString logPrefix = QStringLiteral("[Auth] register failed: ");
    const QString retryKey = TR_KEY("auth.register_retry");
    const bool accepted = co_await submitForm(request, logPrefix, retryKey);
    // Signing in makes sense only for an accepted account, and the code below uses this object, so
    // both conditions must hold before going on.
    if (!accepted || !self) co_return;

    // Sign the new account in: true once signed in, false when the panel gave no token.
    auto action = attemptAction(this, [&]() -> QCoro::Task<bool> {
        try {
            auto signIn = AuthService::signIn(address, pass);
            const QString token = co_await std::move(signIn);
            co_await saveAuthToken(token);
        } catch (const MissingTokenError &) {
            // No token: back to the sign-in screen without a log line.
            co_return false;
        }
        co_return true;
    });
    // The lambda above refers to address and pass by reference; they live in this coroutine's
    // frame, which stays in place while it is suspended here.
    auto outcome = co_await std::move(action);
    // The failure is logged before the test for a destroyed screen, so it is recorded in either
    // case.
    if (outcome.failure) {
        appLogger().error(QStringLiteral("[Auth] auto-login after register failed: ") +
                          platform::describeException(outcome.failure, {pass}));
    }
    if (outcome.gone) co_return;
    // No value (the attempt failed) and false (no token) both fall through: the account exists by
    // now, so the user is told of the success and the page asks to be closed.
    if (outcome.value && *outcome.value) {
        emit signedIn();
        co_return;
    }
    emit toastRequested(ToastKind::success, translate(QStringLiteral("auth.register_success")));
    emit closeRequested();
}

// ---------------------------------------------------------------------------
// View

namespace {

// The suffix button's face: an input-like box with "@suffix" and a drop-down arrow.
class SuffixBox : public QWidget {
public:
    explicit SuffixBox(QWidget *parent = nullptr) : QWidget(parent), m_label(new QLabel(this)) {
        setFixedHeight(IosStyleInput::kHeight);
        auto *layout = new QHBoxLayout(this);
        // The right margin of 30 keeps the label clear of the arrow, which is painted from 26 to
        // 10 pixels before the right edge.
        layout->setContentsMargins(14, 0, 30, 0);
        // The text comes from the site configuration; as plain text, markup characters in it are
        // shown literally.
        m_label->setTextFormat(Qt::PlainText);
        QFont f = m_label->font();
        f.setPixelSize(15);
        m_label->setFont(f);
        layout->addWidget(m_label);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    QLabel *label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent *) override {
        const AppTheme &t = AppTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(t.dark ? QColor(255, 255, 255, 20) : QColor(255, 255, 255));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
        icons::paint(p, icons::Icon::chevronDown, QRectF(width() - 26, height() / 2.0 - 8, 16, 16), t.onSurfaceMuted);
    }

private:
    QLabel *m_label;
};

// One row of the suffix picker.
class SuffixRow : public QWidget {
public:
    // The text and the mark are painted directly, without child widgets, so the fixed height is
    // what gives the row its size in the sheet.
    SuffixRow(const QString &text, bool chosen, QWidget *parent = nullptr)
        : QWidget(parent), m_text(text), m_chosen(chosen) {
        setFixedHeight(48);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const AppTheme &t = AppTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_chosen) {
            QColor tint = t.primary;
            tint.setAlpha(t.dark ? 40 : 24);
            p.setPen(Qt::NoPen);
            p.setBrush(tint);
            p.drawRoundedRect(QRectF(rect()), 12, 12);
        }
        QFont f = font();
        f.setPixelSize(15);
        if (m_chosen) f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(m_chosen ? t.primaryText : t.onSurface);
        // The 48 pixels kept free on the right hold the check mark, which spans 38 to 18 pixels
        // before the edge; they are reserved on rows without a mark too.
        p.drawText(rect().adjusted(16, 0, -48, 0), Qt::AlignVCenter | Qt::AlignLeft, m_text);
        if (m_chosen) icons::paint(p, icons::Icon::check, QRectF(width() - 38, height() / 2.0 - 10, 20, 20), t.primaryText);
    }

private:
    QString m_text;
    bool m_chosen;
};

// The suffix picker's body: a handle bar and one row per suffix.
class SuffixPicker : public QWidget {
public:
    // The picker starts without a parent, so its creator has to hand it to a sheet or delete it.
    // The chosen suffix is compared without the leading "@", which is added for display only.
    SuffixPicker(const QStringList &suffixes, const QString &chosen, std::function<void(const QString &)> onPick)
        : QWidget(nullptr) {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 0, 16, 20);
        layout->setSpacing(2);
        layout->addWidget(new SheetHandle(this));
        for (const QString &suffix : suffixes) {
            // Each row's handler keeps its own copy of the suffix and the callback. The choice is
            // reported before the sheet is told to close, so the state is already up to date by
            // then.
            auto *row = new Pressable(new SuffixRow(QStringLiteral("@") + suffix, suffix == chosen),
                                      [this, onPick, suffix] {
                                          onPick(suffix);
                                          closeSheet(this, nlohmann::json(suffix.toStdString()));
                                      });
            row->setObjectName(QStringLiteral("suffix:") + suffix);
            layout->addWidget(row);
        }
    }

protected:
    void showEvent(QShowEvent *event) override {
        // A filled background would paint the full rectangle and show behind the rounded corners
        // drawn in paintEvent().
        setAutoFillBackground(false);
        QWidget::showEvent(event);
    }
    void paintEvent(QPaintEvent *) override { paintSheetSurface(this, BottomSheetWrapper::kCornerRadius); }
};

} // namespace

// All rows are created whatever the configuration says, and refresh() only hides those not needed.
// A later change of the configuration therefore needs no rebuilding.
RegisterScreen::RegisterScreen(QWidget *parent) : QWidget(parent), m_state(new RegisterScreenState(this)) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_form = new AuthFormLayout(true, this);
    layout->addWidget(m_form);

    // 1. The address, with the suffix button beside it when the site has a suffix list.
    auto *addressRow = new QWidget(m_form);
    auto *addressLayout = new QHBoxLayout(addressRow);
    addressLayout->setContentsMargins(0, 0, 0, 0);
    addressLayout->setSpacing(8);
    m_email = new IosStyleInput(QString(), false, TextInputAction::next, KeyboardType::emailAddress, addressRow);
    m_email->setObjectName(QStringLiteral("registerEmail"));
    auto *suffixBox = new SuffixBox();
    m_suffixText = suffixBox->label();
    m_suffixButton = new Pressable(suffixBox, [this] { openSuffixPicker(); }, true, addressRow);
    m_suffixButton->setObjectName(QStringLiteral("registerSuffix"));
    m_suffixButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    addressLayout->addWidget(m_email, 1);
    addressLayout->addWidget(m_suffixButton);
    m_form->addChild(addressRow);

    // 2. The code row.
    m_codeRow = makeCodeRow(m_form, QStringLiteral("register"), m_code, m_send);
    // makeCodeRow() has to run before the wiring below, because it supplies m_code and m_send,
    // which connectCodeForm() and retranslate() use.
    m_form->addChild(m_codeRow);

    // 3.-5. Password, confirmation, invitation.
    m_password = new IosStyleInput(QString(), true, TextInputAction::next, KeyboardType::visiblePassword, m_form);
    m_password->setObjectName(QStringLiteral("registerPassword"));
    m_confirm = new IosStyleInput(QString(), true, TextInputAction::next, KeyboardType::visiblePassword, m_form);
    m_confirm->setObjectName(QStringLiteral("registerConfirm"));
    m_invite = new IosStyleInput(QString(), false, TextInputAction::done, KeyboardType::text, m_form);
    m_invite->setObjectName(QStringLiteral("registerInvite"));
    m_form->addChild(m_password);
    m_form->addChild(m_confirm);
    m_form->addChild(m_invite);

    connectCodeForm(this, m_state, m_form, m_email, m_code, m_password, m_confirm, m_send, [this] { refresh(); });
    // The invitation exists on this form alone, so it is wired by hand beside the shared fields.
    connect(m_invite, &IosStyleInput::textChanged, this, [this](const QString &t) { m_state->invite = t; });
    auto submit = [this] { platform::spawn(m_state->handleRegister(), QStringLiteral("registration")); };
    m_invite->setOnSubmitted([submit](const QString &) { submit(); });
    m_form->setOnSubmit(submit);
    connect(m_state, &RegisterScreenState::signedIn, this, [this] {
        // Without a navigator nobody takes over the parentless dashboard, hence the delete.
        auto *dashboard = new DashboardScreen();
        if (auto *nav = platform::Navigator::of(this)) nav->pushAndRemoveAll(dashboard);
        else delete dashboard;
    });
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this,
            &RegisterScreen::retranslate);
    retranslate();
}

// The hints of the address and invitation fields are missing here because they depend on the
// configuration as well as the language; the closing refresh() sets them.
void RegisterScreen::retranslate() {
    m_form->setTitle(translate(QStringLiteral("auth.register_title")));
    m_form->setSubtitle(translate(QStringLiteral("auth.register_subtitle")));
    m_form->setSubmitLabel(translate(QStringLiteral("auth.register_button")));
    m_code->setHint(translate(QStringLiteral("auth.code_hint")));
    m_password->setHint(translate(QStringLiteral("auth.new_password_hint")));
    m_confirm->setHint(translate(QStringLiteral("auth.confirm_password_hint")));
    refresh();
}

// With a suffix list the address field asks for a user name and the button shows "@" plus the
// suffix; without one the button is hidden and the field asks for the whole address. The function
// only reads state and configuration, so it can be repeated at will.
void RegisterScreen::refresh() {
    const bool hasSuffixes = !RegisterScreenState::emailSuffixes().isEmpty();
    m_email->setHint(hasSuffixes ? translate(QStringLiteral("auth.username_hint"))
                                 : translate(QStringLiteral("auth.email_hint")));
    m_suffixButton->setVisible(hasSuffixes);
    if (hasSuffixes) m_suffixText->setText(QStringLiteral("@") + m_state->effectiveSuffix());
    m_codeRow->setVisible(RegisterScreenState::isEmailVerify());
    refreshSendButton(m_send, *m_state);
    m_invite->setHint(RegisterScreenState::isInviteForced() ? translate(QStringLiteral("auth.invite_code_required"))
                                                            : translate(QStringLiteral("auth.invite_code")));
    m_form->setLoading(m_state->busy());
}

void RegisterScreen::showEvent(QShowEvent *event) {
    // Picks up a configuration that changed while the page was hidden, before the page appears.
    refresh();
    QWidget::showEvent(event);
}

void RegisterScreen::openSuffixPicker() {
    const QStringList suffixes = RegisterScreenState::emailSuffixes();
    if (suffixes.isEmpty()) return;
    if (QWidget *focused = QApplication::focusWidget()) focused->clearFocus();
    QPointer<RegisterScreen> self(this);
    // The sheet may outlive the screen, so the callback holds a QPointer and drops the choice once
    // the screen is gone.
    auto *picker = new SuffixPicker(suffixes, m_state->effectiveSuffix(), [self](const QString &suffix) {
        if (!self) return;
        self->m_state->chooseSuffix(suffix);
    });
    // The lambda captures nothing and takes its data as parameters. Parameters are stored in the
    // coroutine frame, while captures would stay in this local lambda object, which is gone once
    // openSuffixPicker() returns and the sheet is still open.
    auto open = [](QPointer<RegisterScreen> screen, SuffixPicker *content) -> QCoro::Task<void> {
        if (!screen) {
            // The picker has no parent and has not reached a sheet yet, so this is the only place
            // that can free it.
            delete content;
            co_return;
        }
        co_await platform::showSheet(screen, content);
    };
    QCoro::Task<void> task = open(self, picker);
    platform::spawn(std::move(task), QStringLiteral("suffix picker"));
}
