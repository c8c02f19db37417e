#pragma once

#include <QWidget>

namespace tav {

// The invitation page: a card with the QR code of the download address, the address itself
// to select or copy, and a button that copies it.
class InviteFriendsScreen : public QWidget {
    Q_OBJECT
public:
    explicit InviteFriendsScreen(QWidget* parent = nullptr);

    // The download address the code and the text show.
    static QString downloadUrl();
};

} // namespace tav
