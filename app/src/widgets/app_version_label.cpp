#include "widgets/app_version_label.hpp"

namespace tav {

AppVersionLabel::AppVersionLabel(QString prefix, bool showBuild, QWidget* parent, InfoSource source)
    : QLabel(parent), _prefix(std::move(prefix)), _showBuild(showBuild) {
    setObjectName(QStringLiteral("app-version-label"));
    // The version comes from the build or from a node's announcement.
    setTextFormat(Qt::PlainText);
    // The build's package information is known at once on the desktop.
    setText(
        format(_prefix, source ? std::optional<PackageInfo>(source()) : std::nullopt, _showBuild));
}

QString AppVersionLabel::format(const QString& prefix, const std::optional<PackageInfo>& info,
                                bool showBuild) {
    const QString version = info ? info->version.trimmed() : QString();
    QString text = prefix + (version.isEmpty() ? QStringLiteral("—") : version);
    // The build is added even when the version is blank: prefix "v", no version and build " 7 "
    // give "v— (7)". A blank build adds nothing, so no empty parentheses appear.
    if (showBuild && info) {
        const QString build = info->buildNumber.trimmed();
        if (!build.isEmpty()) {
            text += QStringLiteral(" (") + build + u')';
        }
    }
    return text;
}

} // namespace tav
