/*
 * Converts the two Latin-1 build constants to QStrings, anew on each call.
 */
#include "platform/package_info.hpp"

#include "build_settings.hpp"

namespace tav {

PackageInfo PackageInfo::current() {
    return {QString::fromLatin1(settings::kAppVersion),
            QString::fromLatin1(settings::kBuildNumber)};
}

} // namespace tav
