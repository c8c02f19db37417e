#pragma once

// The title bar of a page of the contact screens: a back arrow when the page was pushed over
// another, the title, and room for actions at the end.

#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace tav {

class ContactPageBar : public QWidget {
public:
    // `onBack` null: no back arrow.
    ContactPageBar(const QString& title, std::function<void()> onBack, QWidget* parent = nullptr);
    void addAction(QWidget* action);
    QLabel* title() const { return _title; }
    QHBoxLayout* row() const { return _row; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QHBoxLayout* _row;
    QLabel* _title;
};

} // namespace tav
