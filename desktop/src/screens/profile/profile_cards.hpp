#pragma once

// The building blocks of the profile pane: a titled card, a setting row, and the placing of
// the cards in one or two columns by the width they get.

#include <QFrame>
#include <QList>
#include <functional>

class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tav {

// A white card: a header row (icon and bold title), a divider, then its rows.
class DesktopSectionCard : public QFrame {
public:
    DesktopSectionCard(const QString& icon, const QString& title, QWidget* parent = nullptr);
    const QString& title() const { return _title; }
    void addRow(QWidget* row);
    void addDivider();

private:
    QString _title;
    QVBoxLayout* _rows;
};

// A bold title, a grey second line under it and the row's controls on the right. The text
// part may carry a tap action of its own.
class DesktopSettingRow : public QWidget {
public:
    DesktopSettingRow(const QString& key, const QString& title, QWidget* parent = nullptr);
    void setLine(const QString& text);
    QLabel* line() const { return _line; }
    void addControl(QWidget* control);
    void setTapAction(std::function<void()> action);

private:
    QWidget* _texts;
    QLabel* _line;
    QBoxLayout* _controls;
};

// The section cards side by side in two columns (the first `leftCount` cards on the left)
// when the width is at least kTwoColumnWidth, else all of them in one column.
class DesktopProfileSections : public QWidget {
public:
    static constexpr int kTwoColumnWidth = 740;

    DesktopProfileSections(QList<QWidget*> cards, int leftCount, QWidget* parent = nullptr);
    bool twoColumns() const { return _twoColumns; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place(bool twoColumns);

    QList<QWidget*> _cards;
    int _leftCount;
    bool _twoColumns = false;
    QVBoxLayout* _left;
    QVBoxLayout* _right;
};

} // namespace tav
