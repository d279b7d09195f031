#pragma once
// Short messages floating at the top of the window over whatever is shown. The service
// decides what is shown and for how long; the view layer's presenter
// (components/toast_widget) draws it on the window.

#include <QString>

#include <chrono>
#include <functional>

class QObject;

enum class ToastKind { success, error, info, warning };

// One toast: its text (already translated), its kind and how long it stays.
struct ToastRequest {
    QString message;
    ToastKind kind = ToastKind::info;
    std::chrono::milliseconds duration{0};
};

class AppToast {
public:
    // `context` is an object of the screen that raises the toast (its widget); nothing
    // shows when it is null. Success, info and warning stay 3 s, errors 4 s.
    static void success(QObject *context, const QString &message);
    static void info(QObject *context, const QString &message);
    static void warning(QObject *context, const QString &message);
    static void error(QObject *context, const QString &message);
    static void show(QObject *context, ToastKind kind, const QString &message);

    // What puts a toast on the window of `context`; the application sets it once at
    // start. Without one, toasts go nowhere.
    using Presenter = std::function<void(QObject *context, const ToastRequest &request)>;
    static void setPresenter(Presenter presenter);
};
