/*
 * Wraps QDesktopServices::openUrl in a stateless function object and returns its answer.
 */
#include "platform/url_launcher.hpp"

#include <QDesktopServices>

namespace tav {

UrlLauncher systemUrlLauncher() {
    return [](const QUrl& url) {
        return QDesktopServices::openUrl(url);
    };
}

} // namespace tav
