#include "components/chat_web_view.h"

#include "services/app_logger.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>

#include <dlfcn.h>

// Qt's process-wide graphics context that other contexts share (exported by Qt GUI, which
// sets it at start when the application asks for shared contexts).
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace {

// The module sits beside the library that holds this code.
QString moduleFile() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&ChatWebView::create), &info) == 0 || !info.dli_fname) return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QStringLiteral("/libQelmWebView.so");
}

// The web engine hands its frames to the window through a graphics context shared with
// every context of the process, which Qt makes at start only when the application sets
// Qt::AA_ShareOpenGLContexts before it creates QApplication. That context would load the
// graphics driver and its threads into every launch, so it is made here instead, when the
// chat first opens and before the engine loads: no other graphics context exists before
// then (the widgets paint in software), so every later one shares with it as at a launch
// with the attribute. It is made as Qt makes it, created whether or not the platform has
// OpenGL: the engine then chooses its own software path. (Qt WebEngine 6.4 reads this
// context unconditionally once its engine starts.)
QOpenGLContext *&sharedContext() {
    static QOpenGLContext *context = nullptr;
    return context;
}

void prepareSharedGraphicsContext() {
    if (QOpenGLContext::globalShareContext()) return;
    sharedContext() = new QOpenGLContext;
    sharedContext()->setFormat(QSurfaceFormat::defaultFormat());
    sharedContext()->create();
    qt_gl_set_global_share_context(sharedContext());
    // Gone with the application, after the engine (whose clean-up was added later and
    // runs first).
    qAddPostRoutine([] {
        if (QOpenGLContext::globalShareContext() == sharedContext()) qt_gl_set_global_share_context(nullptr);
        delete sharedContext();
        sharedContext() = nullptr;
    });
}

ChatWebViewFactory loadFactory(const QString &file) {
    QLibrary module(file);
    if (!module.load()) {
        appLogger().warning(QStringLiteral("[Chat] web view unavailable: ") + logformat::oneLine(module.errorString()));
        return nullptr;
    }
    auto factory = reinterpret_cast<ChatWebViewFactory>(module.resolve("qelm_create_chat_web_view"));
    if (!factory)
        appLogger().warning(QStringLiteral("[Chat] web view module without its factory: ") + logformat::oneLine(file));
    return factory;
}

} // namespace

ChatWebView *ChatWebView::create(QWidget *parent) {
    static const ChatWebViewFactory factory = [] {
        prepareSharedGraphicsContext();
        return loadFactory(moduleFile());
    }();
    return factory ? factory(parent) : nullptr;
}

bool ChatWebView::_moduleLoads(const QString &file) { return loadFactory(file) != nullptr; }
