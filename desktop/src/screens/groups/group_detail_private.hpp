#pragma once

// Inside the group detail screen: its sheets, the two editors, the member profile page and
// the small controls they share. Not for use outside this folder.

#include "common/switch_button.hpp"
#include "data/models.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace tav {

class PersonListModel;

namespace group_detail {

// A round icon with its label below, as the detail screen's row of actions shows them.
class RoundAction : public QAbstractButton {
public:
    RoundAction(const QString& icon, const QString& label, QWidget* parent = nullptr);
    void setLook(const QString& icon, const QString& label);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _icon;
};

using tav::SwitchButton;

// One choice of a sheet.
struct SheetChoice {
    QString code{};
    QString label{};
    QString line{};           // a second line under the label, may be empty
    bool destructive = false; // shown in red
    bool current = false;     // marked as the current value
};

// A sheet that closes with the code of the choice taken (into `chosen`; accepted) or nothing
// (rejected). `head` (may be null) goes above the heading. Not deleted on close.
QDialog* choiceSheet(QWidget* parent, const QString& objectName, QWidget* head,
                     const QString& heading, const QString& line, const QList<SheetChoice>& choices,
                     std::shared_ptr<QString> chosen);

// A sheet of `fraction` of the window's height listing `rows`; choosing a row that `accepts`
// closes it with that row's key in `chosen`. Not deleted on close.
QDialog* listSheet(QWidget* parent, const QString& objectName, const QString& heading,
                   const QString& line, PersonListModel* rows, double fraction,
                   std::function<bool(const QString& key)> accepts,
                   std::shared_ptr<QString> chosen);

// The head of the member action sheet: avatar, name and role.
QWidget* memberSheetHead(const ChatGroupMember& member);

// "编辑群公告": closes accepted with the trimmed text in `result`.
QDialog* announcementEditor(QWidget* parent, const QString& announcement,
                            std::shared_ptr<QString> result);

struct ProfileEdit {
    QString name;
    QString username; // without its first "@"
    QString description;
};
// "编辑群资料": the group account can be changed by the owner only. Closes accepted with
// the trimmed values in `result`; "保存" does nothing while the name is blank.
QDialog* profileEditor(QWidget* parent, const ChatGroup& group, bool isOwner,
                       std::shared_ptr<ProfileEdit> result);

// Deletes an editor a moment after it closed, so that its inputs outlive the closing.
void releaseEditorLater(QDialog* editor);

// The page of one member, reached from a handle in the announcement or the description.
class GroupMemberProfileScreen : public QWidget {
public:
    GroupMemberProfileScreen(const ChatGroupMember& member, std::function<void()> onBack,
                             QWidget* parent = nullptr);
};

// The name the member profile page shows: trimmed display name, else "@" + the username
// (one "@" only), else "群成员".
QString memberProfileName(const ChatGroupMember& member);

} // namespace group_detail
} // namespace tav
