#pragma once

#include <QString>

namespace tav {

// The path of `fileName` in the folder of libApp.so, where the libraries it loads on demand
// are built and installed (in the build tree as in an installed tree); the bare name when that
// folder cannot be told.
QString besideApplicationLibrary(const QString& fileName);

} // namespace tav
