#pragma once

#include <QMap>
#include <QString>

namespace tav {

// What the user typed into a conversation's composer and has not sent, with the mentions
// chosen for it (account id → the label inserted for it).
struct ConversationDraft {
    QString text;
    QMap<QString, QString> mentions;

    bool operator==(const ConversationDraft&) const = default;
};

} // namespace tav
