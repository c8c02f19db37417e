#pragma once

#include <QUrl>
#include <functional>

namespace tav {

// Opens a URL in the system browser. Answers false when nothing could be opened.
using UrlLauncher = std::function<bool(const QUrl&)>;

// The desktop's launcher (QDesktopServices).
UrlLauncher systemUrlLauncher();

} // namespace tav
