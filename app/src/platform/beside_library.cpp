#include "platform/beside_library.hpp"

#include <QFileInfo>
#include <dlfcn.h>

namespace tav {

QString besideApplicationLibrary(const QString& fileName) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&besideApplicationLibrary), &info) == 0 || !info.dli_fname) {
        return fileName;
    }
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + u'/' + fileName;
}

} // namespace tav
