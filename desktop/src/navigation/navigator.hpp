#pragma once

// What a screen asks of the window it is shown in: to show another screen, a page or a call
// window, and to go back. Screens are handed a Navigator instead of building each other; the
// workspace (desktop/src/workspace) implements it and owns what it shows.

#include "features/calls/live_call_controller.hpp"

#include <QPointer>
#include <QString>

class QDialog;
class QWidget;

namespace tav {

class CallRoomReservation;
class ChatGroup;
class ContactSummary;
class Conversation;
class ExternalCallState;

class Navigator {
public:
    virtual ~Navigator() = default;

    // Opens the conversation in the chats section, closing any page shown over it.
    virtual void showConversation(const Conversation& conversation) = 0;
    // The profile of a contact: name, address, mutual groups, chat files.
    virtual void showContactProfile(const ContactSummary& contact) = 0;
    // The detail screen of a group: members, settings, leaving.
    virtual void showGroupDetail(const ChatGroup& group) = 0;
    // Shows `page` (named `name`, titled `title`) in the content area, over what it shows
    // now, with a way back. Takes ownership.
    virtual void showPage(const QString& name, const QString& title, QWidget* page) = 0;
    // Closes the page shown last; nothing when none is shown.
    virtual void back() = 0;
    // Closes every page: the content area shows its conversation or section again.
    virtual void backToFirst() = 0;

    // The call windows, over `context`'s window; each deletes itself when it closes and is
    // null when it could not open. The group call throws what building its page throws.
    virtual QPointer<QDialog> showCall(QWidget* context, LiveCallController::Session session,
                                       const QString& avatarUrl) = 0;
    virtual QPointer<QDialog> showGroupCall(QWidget* context,
                                            const CallRoomReservation& reservation,
                                            const QString& name, const QString& groupId) = 0;
    virtual QPointer<QDialog> showVisitorCall(QWidget* context, const ExternalCallState& call) = 0;
};

} // namespace tav
