#pragma once

// Readable failure messages for the wallet tests. Only the address is printed: a key in
// a test log is a habit worth not having.

#include "data/wallet_identity.hpp"

#include <QString>
#include <optional>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tav {

inline void PrintTo(const WalletIdentity& identity, std::ostream* out) {
    *out << "identity " << identity.address().toStdString()
         << (identity.mnemonic() ? " with phrase" : " without phrase");
}

} // namespace tav
