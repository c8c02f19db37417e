#pragma once

// What the conversation list shows for one `Conversation`, how many of its messages are
// unread, and how it is deleted: each dispatches on the conversation's type and reads the
// view model's current state.

#include "data/models.hpp"

#include <QColor>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

namespace tav {

class HomeViewModel;

// One list row's content.
struct ConversationPresentation {
    QString title;
    QString preview;
    QString icon; // icon resource, drawn in `accent`
    QColor accent;
    std::optional<QDateTime> time; // newest visible message, or the visitor's last message
    QString avatarUrl;             // "" when the row shows its icon

    bool operator==(const ConversationPresentation&) const = default;
};

// Previews of message texts already worked out. The list is rebuilt at every change of the
// view model, and mostly the same newest messages are previewed again.
class PreviewCache {
public:
    QString message(const QString& text); // notificationMessagePreview
    QString group(const QString& text);   // groupMessagePreview

private:
    QHash<QString, QString> _message;
    QHash<QString, QString> _group;
};

ConversationPresentation conversationPresentation(const Conversation& conversation,
                                                  const HomeViewModel& viewModel,
                                                  PreviewCache* cache = nullptr);

// 0 for the assistant; the view model's direct or group count; the visitor record's own.
int conversationUnreadCount(const Conversation& conversation, const HomeViewModel& viewModel);

// Removes the conversation from the list and its history from this computer.
QCoro::Task<void> deleteConversation(Conversation conversation, HomeViewModel& viewModel);

// The one-line text of a group message in the list and in the chat pane's search: places,
// join events, group calls and attachments by their labels, emoji runs as "[表情]".
QString groupMessagePreview(const QString& text);

} // namespace tav
