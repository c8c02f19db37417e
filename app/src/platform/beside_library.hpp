#pragma once

#include <QString>

#include <functional>

namespace tav {

// The path of `fileName` in the folder of libApp.so, where the libraries it loads on demand
// are built and installed (in the build tree as in an installed tree); the bare name when that
// folder cannot be told.
QString besideApplicationLibrary(const QString& fileName);

// What the user is told when a library loaded on demand cannot be used; each text takes the
// file (or the loader's reason, for `unloadable`) as %1.
struct OnDemandLibraryTexts {
    QString missing;    // "找不到媒体组件 %1"
    QString unloadable; // "无法加载媒体组件：%1"
    QString incomplete; // "媒体组件不完整：%1"
};

// Loads `file` for the rest of the process (it is never unloaded: its classes stay in use) and
// resolves its one entry `symbol`; `beforeLoad` runs once the file is known to exist. Throws
// StateError with the matching text when the file is missing, does not load, or lacks the
// symbol.
QFunctionPointer loadOnDemandLibrary(const QString& file, const char* symbol,
                                     const OnDemandLibraryTexts& texts,
                                     const std::function<void()>& beforeLoad = {});

} // namespace tav
