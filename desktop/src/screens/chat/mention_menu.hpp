#pragma once

// The menu of group members that opens above the composer when "@" is typed: each entry shows
// the member's avatar, its mention label and "@" + label; "@所有人" first for those who may
// mention everyone; a single disabled entry when nobody can be mentioned.

#include <QCoroTask>
#include <QFrame>
#include <QList>
#include <QString>

class QListView;
class QStandardItemModel;

namespace tav {

class AvatarImageCache;

struct MentionMenuEntry {
    QString accountId; // empty for "@所有人" and for the disabled entry
    QString label;     // "所有人" for everyone
    QString avatarUrl;
    bool everyone = false;
};

class MentionMenu : public QFrame {
    Q_OBJECT
public:
    // An empty `entries` shows the disabled "暂无可提醒的群成员".
    MentionMenu(QList<MentionMenuEntry> entries, AvatarImageCache& avatars,
                QWidget* parent = nullptr);
    ~MentionMenu() override;

    const QList<MentionMenuEntry>& entries() const { return _entries; }
    QListView* view() const { return _view; }
    // Picks entry `index` as a click would.
    void choose(int index);

signals:
    // The chosen entry, or -1 when the menu closed without a choice. Emitted once. The menu
    // stays after closing: its owner deletes it once the answer arrived.
    void finished(int index);

protected:
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _finish(int index);

    QList<MentionMenuEntry> _entries;
    QListView* _view;
    QStandardItemModel* _model;
    bool _finished = false;
};

// Waits for the menu's answer: the chosen entry, or -1 when it closed without a choice or
// went away.
QCoro::Task<int> waitForMentionChoice(MentionMenu* menu);

} // namespace tav
