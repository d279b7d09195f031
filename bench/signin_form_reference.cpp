// The floor of the start-up benchmark: a plain Qt Widgets form with the sign-in screen's
// widgets, texts and font sizes in a window of the client's size (400 × 647, centred),
// built with the same compiler and flags as the client. What the client does beyond
// drawing this screen is what its start costs above this program.
//
// The texts come from the client's translation files (QELM_ASSETS_DIR/translations),
// in the language the client picks for the system locale: English for an English
// locale, else Chinese (the client's fallback). With QELM_FIRST_FRAME set it prints
// "first-frame reference <ms>" once the form has been painted, and with the value
// "exit" it then ends; otherwise it stays open.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

namespace {

class Probe : public QObject {
public:
    explicit Probe(QElapsedTimer *watch) : m_watch(watch) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint && !m_done && qEnvironmentVariableIsSet("QELM_FIRST_FRAME")) {
            m_done = true;
            QTimer::singleShot(0, [watch = m_watch] {
                std::printf("first-frame reference %lld\n", static_cast<long long>(watch->elapsed()));
                std::fflush(stdout);
                if (qEnvironmentVariable("QELM_FIRST_FRAME") == QLatin1String("exit")) std::_Exit(0);
            });
        }
        return false;
    }

private:
    QElapsedTimer *m_watch;
    bool m_done = false;
};

QJsonObject translations() {
    const QString language = QLocale::system().name().startsWith(QLatin1String("en")) ? QStringLiteral("en")
                                                                                       : QStringLiteral("zh_CN");
    QFile file(qEnvironmentVariable("QELM_ASSETS_DIR") + QStringLiteral("/translations/") + language +
               QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString text(const QJsonObject &all, const QString &key) {
    QJsonValue v = all;
    for (const QString &part : key.split(QLatin1Char('.'))) v = v.toObject().value(part);
    return v.isString() ? v.toString() : key;
}

QLabel *label(const QString &text, int pixelSize, bool bold, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    if (bold) f.setWeight(QFont::DemiBold);
    l->setFont(f);
    return l;
}

QLineEdit *field(const QString &hint, bool password, QWidget *parent) {
    auto *e = new QLineEdit(parent);
    e->setPlaceholderText(hint);
    e->setFixedHeight(48);
    if (password) e->setEchoMode(QLineEdit::Password);
    QFont f = e->font();
    f.setPixelSize(15);
    e->setFont(f);
    return e;
}

} // namespace

int main(int argc, char **argv) {
    QElapsedTimer watch;
    watch.start();
    QApplication app(argc, argv);
    const QJsonObject all = translations();
    QWidget window;
    auto *outer = new QVBoxLayout(&window);
    outer->setContentsMargins(24, 16, 24, 16);
    outer->addStretch(1);
    outer->addWidget(label(text(all, QStringLiteral("auth.login_title")).replace(QStringLiteral("{}"), QStringLiteral("QELM")),
                           24, true, &window));
    outer->addSpacing(8);
    outer->addWidget(label(text(all, QStringLiteral("auth.login_subtitle")), 14, false, &window));
    outer->addSpacing(28);
    auto *email = field(text(all, QStringLiteral("auth.email_hint")), false, &window);
    outer->addWidget(email);
    outer->addSpacing(12);
    outer->addWidget(field(text(all, QStringLiteral("auth.password_hint")), true, &window));
    outer->addSpacing(18);
    outer->addWidget(label(text(all, QStringLiteral("auth.no_account_question")), 14, false, &window));
    outer->addWidget(label(text(all, QStringLiteral("auth.forgot_password_question")), 14, false, &window));
    outer->addStretch(1);
    auto *submit = new QPushButton(text(all, QStringLiteral("auth.login_button")), &window);
    submit->setFixedHeight(48);
    outer->addWidget(submit);
    Probe probe(&watch);
    window.installEventFilter(&probe);
    window.setWindowTitle(QStringLiteral("QELM"));
    window.setFixedSize(400, 647);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window.size());
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    window.show();
    email->setFocus();
    return app.exec();
}
