#include "platform/beside_library.hpp"

#include "core/errors.hpp"

#include <QFileInfo>
#include <QLibrary>
#include <dlfcn.h>

namespace tav {

QString besideApplicationLibrary(const QString& fileName) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&besideApplicationLibrary), &info) == 0 || !info.dli_fname) {
        return fileName;
    }
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + u'/' + fileName;
}

QFunctionPointer loadOnDemandLibrary(const QString& file, const char* symbol,
                                     const OnDemandLibraryTexts& texts,
                                     const std::function<void()>& beforeLoad) {
    if (!QFileInfo::exists(file)) {
        throw StateError(texts.missing.arg(file));
    }
    if (beforeLoad) {
        beforeLoad();
    }
    // A QLibrary going out of scope leaves its library loaded; the hint keeps it so even when
    // another QLibrary of the same file is unloaded.
    QLibrary library(file);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load()) {
        throw StateError(texts.unloadable.arg(library.errorString()));
    }
    const QFunctionPointer entry = library.resolve(symbol);
    if (!entry) {
        throw StateError(texts.incomplete.arg(file));
    }
    return entry;
}

} // namespace tav
