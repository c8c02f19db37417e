#pragma once

// The add-contact sheet: turns a username, a wallet address or a share link into a friend
// request. It reads nothing from the node itself; the home screen hands it the view model's
// operations.

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPixmap;
class QMenu;
class QPushButton;
class QTextEdit;

namespace tav {

class AccountPreview;
class UserProfile;

struct AddContactSheetOptions {
    // Put into the input (trimmed) and checked once the sheet is shown, when not blank.
    QString initialValue;
    // Links on this node's own scheme, host and port count as share links.
    QString nodeBaseUrl;
    // Username (with its "@") → account id; throws on failure.
    std::function<QCoro::Task<QString>(QString)> resolveUsername;
    // Account id, remark → true when the request waits for the other side, false when the two
    // are contacts now, nothing on failure.
    std::function<QCoro::Task<std::optional<bool>>(QString, QString)> addFriend;
    // The current error text of the friend request, empty when there is none.
    std::function<QString()> errorText;
    // The node's profile of a confirmed account, shown before the user sends the request;
    // without it (or when it fails) the account id alone is shown.
    std::function<QCoro::Task<UserProfile>(QString)> loadProfile;
    // The picture behind an avatar URL, given to the callback once it is here (never after
    // the context object is gone).
    std::function<void(QString, QObject*, std::function<void(QPixmap)>)> loadAvatar;
};

struct AddContactResult {
    QString accountId;
    bool pending = false;
};

// What the account input names: the address inside a share link (on one of the service's
// share-link hosts over https, or on the node's own origin, never with user information), else
// the trimmed text itself.
QString _friendAccountInput(const QString& text, const QString& nodeBaseUrl);

class AddContactSheet : public QWidget {
    Q_OBJECT
public:
    explicit AddContactSheet(AddContactSheetOptions options, QWidget* parent = nullptr);
    ~AddContactSheet() override;

    bool confirmed() const { return _confirmed; }
    const std::optional<QString>& checkedAccountId() const { return _checkedAccountId; }
    const std::optional<QString>& notice() const { return _notice; }
    bool checking() const { return _checking; }
    bool adding() const { return _adding; }

    // Reads the input and confirms an account, looking a username up on the node.
    void _check();
    // Sends the friend request for the confirmed account.
    void _addFriend();
    // Replaces the input with the clipboard's text and checks it.
    void _pasteAccount();
    // The input's context menu: the platform's items with "粘贴" in place of its own paste.
    QMenu* _accountMenu(const QPoint& position);

signals:
    // The request went out; the sheet is done.
    void added(const tav::AddContactResult& result);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _onAccountEdited();
    void _render();
    void _preview(const QString& accountId);

    AddContactSheetOptions _options;
    QString _previewedAccountId;
    bool _confirmed = false;
    std::optional<QString> _checkedAccountId;
    std::optional<QString> _notice;
    bool _checking = false;
    bool _adding = false;
    bool _opened = false;

    QTextEdit* _account;
    AccountPreview* _accountPreview;
    QLabel* _remarkLabel;
    QLineEdit* _remark;
    QLabel* _noticeLabel;
    QPushButton* _action;
};

// The 520 px "添加好友" dialog over `parent`: the result once a request went out, nothing when
// it was dismissed or went away with its parent.
QCoro::Task<std::optional<AddContactResult>> openAddContactDialog(QWidget* parent,
                                                                  AddContactSheetOptions options);

} // namespace tav
