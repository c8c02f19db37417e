#pragma once

// The sheet that asks where to forward something: the contacts under "好友", then the
// groups under "群组".

#include "data/models.hpp"

#include <QCoroTask>
#include <QDialog>
#include <optional>

class QListWidget;
class QListWidgetItem;

namespace tav {

class HomeViewModel;

struct ForwardTarget {
    enum class Type { contact, group };
    Type type = Type::contact;
    QString accountId;              // contact
    std::optional<ChatGroup> group; // group
    QString label;                  // as the sheet showed it
};

// A modal sheet along the bottom of the window, 72 % of its height. Choosing an entry
// accepts it with that target.
class ChatForwardSheet : public QDialog {
    Q_OBJECT
public:
    ChatForwardSheet(const HomeViewModel& viewModel, QWidget* parent);

    const std::optional<ForwardTarget>& chosen() const { return _chosen; }
    QListWidget* list() const { return _list; }
    // Chooses the entry labelled `label` (for keyboards and tests); false when none.
    bool choose(const QString& label);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _take(QListWidgetItem* item);
    void _place();

    QList<ForwardTarget> _targets;
    QListWidget* _list = nullptr;
    std::optional<ForwardTarget> _chosen;
};

// Shows the sheet over `context`'s window; nothing when it is closed without a choice or
// `context` goes away.
QCoro::Task<std::optional<ForwardTarget>> chooseForwardTarget(QWidget* context,
                                                              const HomeViewModel& viewModel);

} // namespace tav
