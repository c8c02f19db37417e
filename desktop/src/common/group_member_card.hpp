#pragma once

// The card of one group member that the chat pane shows in a dialog: avatar, name, username,
// account and bio, and a button that starts a private conversation.

#include "data/models.hpp"

#include <QWidget>
#include <functional>

namespace tav {

class AvatarImageCache;

class DesktopGroupMemberProfile : public QWidget {
public:
    DesktopGroupMemberProfile(const ChatGroupMember& member, AvatarImageCache& avatars,
                              std::function<void()> onMessage, std::function<void()> onClose,
                              QWidget* parent = nullptr);
};

// The name a member card shows: trimmed display name, else trimmed username, else the compact
// account id.
QString groupMemberCardName(const ChatGroupMember& member);

} // namespace tav
