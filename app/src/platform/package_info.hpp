#pragma once

#include <QString>

namespace tav {

// The running application's version name and build number.
struct PackageInfo {
    QString version;
    QString buildNumber;

    // The values of this build.
    static PackageInfo current();
};

} // namespace tav
