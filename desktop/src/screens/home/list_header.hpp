#pragma once

// The head of the section list column: the section title, the "+" menu of the chats section
// and the search field shared by the chats and contacts sections.

#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;
class QAction;

namespace tav {

class ListHeader : public QWidget {
public:
    explicit ListHeader(QWidget* parent = nullptr);

    // Shows the title of `section` (0 or 1); the "+" menu only in section 0.
    void setSection(int section);
    QLineEdit* searchField() const { return _search; }

    // A menu entry without its action stays visibly disabled.
    void setAddFriendAction(std::function<void()> action);
    void setCreateGroupAction(std::function<void()> action);
    void setMessageSettingsAction(std::function<void()> action);

    // Every change of the search text.
    std::function<void(const QString&)> onSearch;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* _title;
    QToolButton* _add;
    QLineEdit* _search;
    QAction* _addFriend;
    QAction* _createGroup;
    QAction* _messageSettings;
    std::function<void()> _onAddFriend;
    std::function<void()> _onCreateGroup;
    std::function<void()> _onMessageSettings;
};

} // namespace tav
