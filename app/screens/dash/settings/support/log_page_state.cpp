/*
 * Backs the log viewer by copying the shared LogBuffer into m_entries and announcing each new copy
 * with changed(); the results of copying and clearing go out as toasts.
 */
#include "screens/dash/settings/support/log_page_state.h"

#include "platform/localization.h"

#include <QClipboard>
#include <QGuiApplication>

LogPageState::LogPageState(QObject *parent) : QObject(parent) {}

void LogPageState::refresh() {
    m_entries = LogBuffer::instance().entries();
    emit changed();
}

void LogPageState::copyAll() {
    const std::optional<QString> packed = LogBuffer::instance().exportCompressed();
    // Without an export the clipboard keeps what it held.
    if (!packed) {
        emit toastRequested(ToastKind::info, translate(QStringLiteral("error_page.no_log")));
        return;
    }
    QGuiApplication::clipboard()->setText(*packed);
    emit toastRequested(ToastKind::success, translate(QStringLiteral("error_page.log_copied")));
}

void LogPageState::clearAll() {
    LogBuffer::instance().clear();
    // Drops the page's own copy too, which clearing the buffer leaves alone.
    refresh();
    emit toastRequested(ToastKind::info, translate(QStringLiteral("error_page.no_log")));
}
