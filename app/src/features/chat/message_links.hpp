#pragma once

// Web addresses in message texts. Only "http://", "https://" and "www." addresses are links;
// the address opened is the address shown (a "www." address opens over http), and an address
// that names a user before its host ("https://bank.example@elsewhere.example") is no link,
// for the host it seems to name is not the one it opens.

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tav {

struct MessageLink {
    qsizetype start = 0; // in the text, UTF-16 code units
    qsizetype length = 0;
    QUrl url; // what opening the link opens

    bool operator==(const MessageLink&) const = default;
};

// The links of `text`, in order. An address ends at white space, at the first character
// outside printable ASCII (so "看https://example.com很好" links the address alone) and before
// trailing punctuation that closes the sentence rather than the address.
QList<MessageLink> findMessageLinks(const QString& text);

} // namespace tav
