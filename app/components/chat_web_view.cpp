#include "components/chat_web_view.h"

#include "services/app_logger.h"

#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>

namespace {

// The module sits beside the library that holds this code.
QString moduleFile() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&ChatWebView::create), &info) == 0 || !info.dli_fname) return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QStringLiteral("/libQelmWebView.so");
}

ChatWebViewFactory loadFactory() {
    const QString file = moduleFile();
    QLibrary module(file);
    if (!module.load()) {
        appLogger().warning(QStringLiteral("[Chat] web view unavailable: ") + module.errorString());
        return nullptr;
    }
    auto factory = reinterpret_cast<ChatWebViewFactory>(module.resolve("qelm_create_chat_web_view"));
    if (!factory) appLogger().warning(QStringLiteral("[Chat] web view module without its factory: ") + file);
    return factory;
}

} // namespace

ChatWebView *ChatWebView::create(QWidget *parent) {
    static const ChatWebViewFactory factory = loadFactory();
    return factory ? factory(parent) : nullptr;
}
