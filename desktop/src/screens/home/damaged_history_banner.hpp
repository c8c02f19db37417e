#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace tav {

class HomeViewModel;

// A strip above the open conversation while a record file of the account did not open: it
// says that new messages are not stored (they wait on the node), shows where the file is, and
// offers to move it aside so that the record is written afresh. Hidden while every record
// opened.
class DamagedHistoryBanner : public QFrame {
    Q_OBJECT
public:
    explicit DamagedHistoryBanner(HomeViewModel& viewModel, QWidget* parent = nullptr);

    // Follows the view model's list of damaged files.
    void render();

    QLabel* pathLabel() const { return _path; }
    QPushButton* setAsideButton() const { return _button; }
    QLabel* errorLabel() const { return _error; }

private:
    void _setAside();

    HomeViewModel& _viewModel;
    QLabel* _path;
    QLabel* _error;
    QPushButton* _button;
    bool _busy = false;
};

} // namespace tav
