#pragma once

// Creating a group: pick members among the contacts, then name the group. The screen only
// collects the draft; the home screen creates the group on the node.

#include "data/models.hpp"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QPropertyAnimation;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace tav {

struct GroupCreationDraft {
    QString name;          // trimmed, not empty
    QStringList memberIds; // in the order they were ticked
};

class GroupCreationContactModel;

// Two steps: "选择联系人" ticks contacts, "新建群组" names the group. Going back from the second
// step keeps the ticks; going back from the first leaves without a draft.
class GroupCreationScreen : public QWidget {
    Q_OBJECT
public:
    explicit GroupCreationScreen(QList<ContactSummary> contacts, QWidget* parent = nullptr);
    ~GroupCreationScreen() override;

    // 1 or 2.
    int step() const { return _step; }
    // The ticked account ids, in the order they were ticked.
    QStringList tickedIds() const;
    // The size of the current step's content: the list of a few rows, or the name field.
    QSize sizeHint() const override;

signals:
    void created(const tav::GroupCreationDraft& draft);
    void cancelled();
    // The step changed, and with it sizeHint().
    void stepChanged();

private:
    void _goTo(int step);
    void _back();
    void _act();
    void _render();

    int _step = 1;
    GroupCreationContactModel* _model;
    QToolButton* _backButton;
    QLabel* _title;
    QPushButton* _action;
    QWidget* _namePage = nullptr;
    QStackedWidget* _pages;
    QLabel* _band;
    QListView* _list = nullptr;
    QLineEdit* _name;
    QLabel* _invite;
    QLabel* _fade = nullptr;
    QPropertyAnimation* _fadeAnimation = nullptr;
};

// The 680 × 640 group-creation dialog over `parent`: the draft, or nothing when it was left or
// went away with its parent.
QCoro::Task<std::optional<GroupCreationDraft>>
openGroupCreationDialog(QWidget* parent, QList<ContactSummary> contacts);

} // namespace tav
