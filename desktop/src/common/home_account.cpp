/*
 * Derives the strings that stand for the user's own account from what the view model knows and
 * which wallet identity is open. The name, handle and avatar path take an optional identity and
 * have a fixed answer when there is none.
 */
#include "common/home_account.hpp"

#include "features/home/home_view_model.hpp"

namespace tav {

QString desktopProfileName(const HomeViewModel& viewModel,
                           const std::optional<WalletIdentity>& identity) {
    if (!identity) {
        return QStringLiteral("Tavelin");
    }
    const QString address = identity->address().toLower();
    const auto& profile = viewModel.profile();
    // Both sides are lower-cased first, so letter case cannot hide a match. A loaded profile of
    // another account lends neither its display name nor its username.
    const bool ownProfile = profile && profile->accountId().toLower() == address;
    if (ownProfile) {
        const QString displayName = profile->displayName().trimmed();
        if (!displayName.isEmpty()) {
            return displayName;
        }
    }
    QString username = viewModel.reportedUsername().value_or(QString()).trimmed();
    if (username.isEmpty() && ownProfile) {
        username = profile->username().trimmed();
    }
    if (!username.isEmpty()) {
        // "anna" becomes "@anna", while "@anna" stays as it is.
        return username.startsWith(QLatin1Char('@')) ? username : QStringLiteral("@") + username;
    }
    return walletNickname(identity->address());
}

QString desktopAccountHandle(const HomeViewModel& viewModel,
                             const std::optional<WalletIdentity>& identity) {
    if (!identity) {
        return {};
    }
    const QString address = identity->address().toLower();
    const QString registered = viewModel.registeredAccount().value_or(QString());
    if (viewModel.accountId() == address && !registered.isEmpty()) {
        return registered;
    }
    return address;
}

QString maskedAccountHandle(const QString& handle) {
    // 15 is the first length at which masking shortens: 5 + 4 + 5 gives 14 characters in place of
    // 15.
    if (handle.size() < 15) {
        return handle;
    }
    return handle.left(5) + QStringLiteral("••••") + handle.right(5);
}

QString localAvatarPath(const QString& supportDirectory,
                        const std::optional<WalletIdentity>& identity) {
    if (!identity) {
        return {};
    }
    return supportDirectory + QStringLiteral("/profile-avatar-") + identity->address().toLower();
}

} // namespace tav
