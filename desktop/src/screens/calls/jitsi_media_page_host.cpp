#include "screens/calls/jitsi_media_page_host.hpp"

#include "core/errors.hpp"
#include "platform/beside_library.hpp"

#include <QCoreApplication>
#include <QOpenGLContext>

// The global share context of Qt GUI, which the browser engine draws with.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();

namespace tav {

namespace {

QString& moduleFileSetting() {
    static QString file;
    return file;
}

// What the engine asks for before the application starts, done at the last moment: the
// share context, created here, loads the OpenGL driver. The engine checks for it as soon as
// its library is loaded, so this comes first.
void prepareGraphics() {
    if (!qt_gl_global_share_context()) {
        auto* context = new QOpenGLContext(QCoreApplication::instance());
        context->setFormat(QSurfaceFormat::defaultFormat());
        // Without OpenGL (some virtual platforms) the engine draws in software.
        context->create();
        qt_gl_set_global_share_context(context);
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

CreateJitsiMediaPageHost loadModule() {
    static CreateJitsiMediaPageHost create = nullptr;
    if (create) {
        return create;
    }
    create = reinterpret_cast<CreateJitsiMediaPageHost>(loadOnDemandLibrary(
        webViewModuleFile(), kCreateJitsiMediaPageHostSymbol,
        {QStringLiteral("找不到网页组件 %1"), QStringLiteral("无法加载网页组件：%1"),
         QStringLiteral("网页组件不完整：%1")},
        prepareGraphics));
    return create;
}

} // namespace

QString webViewModuleFile() {
    return moduleFileSetting().isEmpty()
               ? besideApplicationLibrary(QStringLiteral("libTavelinWebView.so"))
               : moduleFileSetting();
}

void setWebViewModuleFile(const QString& file) {
    moduleFileSetting() = file;
}

JitsiMediaPageHost* createJitsiMediaPageHost(const JitsiMediaPageHost::PageSettings& settings) {
    return loadModule()(settings);
}

} // namespace tav
