#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;

namespace tav {

class UserProfile;

// Who an account is, before the user decides about it: its avatar, display name and username
// from the node's profile, and the account id below them, smaller. Until the profile arrives
// (or when it cannot be read) the id alone is shown. Every text is plain text.
class AccountPreview : public QWidget {
public:
    explicit AccountPreview(QWidget* parent = nullptr);

    void setAccount(const QString& accountId);
    void setProfile(const UserProfile& profile);
    void setAvatar(const QPixmap& picture);

    QString displayName() const;
    QString username() const;

    static constexpr int kAvatarSize = 44;

private:
    void _update();

    QString _accountId;
    QString _displayName;
    QString _username;
    QPixmap _picture;
    QLabel* _avatar;
    QLabel* _name;
    QLabel* _handle;
    QLabel* _id;
};

} // namespace tav
