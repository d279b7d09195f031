#pragma once
// Toasts live a few milliseconds at test speed: this records each one on a window the
// moment it is shown, so a test can check it however late it looks.

#include "components/toast_widget.h"
#include "services/toast.h"

#include <QChildEvent>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <utility>
#include <vector>

class ToastRecorder : public QObject {
public:
    explicit ToastRecorder(QWidget *window) { window->installEventFilter(this); }

    std::vector<std::pair<ToastKind, QString>> shown;

    bool wasShown(ToastKind kind, const QString &message) const {
        for (const auto &[k, m] : shown)
            if (k == kind && m == message) return true;
        return false;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // A child is polished as it is first shown, after its constructor has set it up.
        if (event->type() == QEvent::ChildPolished)
            if (auto *toast = qobject_cast<ToastWidget *>(static_cast<QChildEvent *>(event)->child()))
                shown.emplace_back(toast->kind(), toast->message());
        return QObject::eventFilter(watched, event);
    }
};
