#pragma once

// How the workspace names its own account: the profile name, the account handle and the
// handle's masked form.

#include "data/wallet_identity.hpp"

#include <QString>
#include <optional>

namespace tav {

class HomeViewModel;

// The profile's display name when the profile is this identity's; else the username the node
// reported (or the profile's) with a leading "@"; else the wallet nickname; "Tavelin" without
// an identity.
QString desktopProfileName(const HomeViewModel& viewModel,
                           const std::optional<WalletIdentity>& identity);

// The handle the node confirmed for this identity's account, else its lower-case address;
// "" without an identity.
QString desktopAccountHandle(const HomeViewModel& viewModel,
                             const std::optional<WalletIdentity>& identity);

// A handle of up to 14 characters whole; a longer one as its first 5 characters, "••••" and
// its last 5.
QString maskedAccountHandle(const QString& handle);

// Where the own avatar picture is kept: "<support>/profile-avatar-<lower-case address>";
// "" without an identity.
QString localAvatarPath(const QString& supportDirectory,
                        const std::optional<WalletIdentity>& identity);

// The largest avatar picture accepted, in bytes.
inline constexpr qint64 kAvatarByteLimit = 8 * 1024 * 1024;

} // namespace tav
