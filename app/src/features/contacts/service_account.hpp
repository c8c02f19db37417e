#pragma once

#include <QString>

namespace tav {

// The account of the service itself: it answers in the assistant chat and is never listed or
// counted as a contact.
inline constexpr char kServiceAccountId[] = "0x0000000000000000000000000000000000000001";

inline bool isServiceAccount(const QString& accountId) {
    return accountId.compare(QLatin1String(kServiceAccountId), Qt::CaseInsensitive) == 0;
}

} // namespace tav
