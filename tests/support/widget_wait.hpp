#pragma once

#include "support/async_test.hpp"

#include <QWidget>
#include <functional>

namespace tav::test {

// Runs the event loop until `condition` holds or about `timeoutMs` passed; gives the
// condition's last value.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    for (int waited = 0; waited < timeoutMs && !condition(); waited += 10) {
        spin(10);
    }
    return condition();
}

// The visible descendant of `root` with this object name, once there is one; null after
// the time-out.
template <typename T> T* waitForVisible(QWidget* root, const QString& name, int timeoutMs = 20000) {
    T* found = nullptr;
    waitUntil(
        [&] {
            found = nullptr;
            for (T* candidate : root->findChildren<T*>(name)) {
                if (candidate->isVisible()) {
                    found = candidate;
                }
            }
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

} // namespace tav::test
