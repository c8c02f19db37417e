#pragma once

#include "platform/package_info.hpp"

#include <QLabel>
#include <functional>
#include <optional>

namespace tav {

// One line with the running application's version: prefix, the version (or "—" while it
// is unknown or blank), and with `showBuild` the build number in parentheses.
class AppVersionLabel : public QLabel {
    Q_OBJECT
public:
    using InfoSource = std::function<PackageInfo()>;

    AppVersionLabel(QString prefix, bool showBuild, QWidget* parent = nullptr,
                    InfoSource source = &PackageInfo::current);

    static QString format(const QString& prefix, const std::optional<PackageInfo>& info,
                          bool showBuild);

private:
    QString _prefix;
    bool _showBuild;
};

} // namespace tav
