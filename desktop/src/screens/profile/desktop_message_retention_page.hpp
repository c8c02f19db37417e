#pragma once

// How long this computer keeps chat messages: an intro panel with the period now in force,
// and the four periods to choose from.

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace tav {

class HomeViewModel;

// One period to choose: a radio mark, its title and its second line. The mark and the
// highlighted border follow `setSelected`, never a click by itself.
class RetentionChoice : public QAbstractButton {
public:
    RetentionChoice(int days, const QString& title, const QString& detail,
                    QWidget* parent = nullptr);
    int days() const { return _days; }
    void setSelected(bool selected);
    // 0 plain .. 1 highlighted; moves over kHighlightMs after a change while shown.
    qreal highlight() const { return _highlight; }

    static constexpr int kHighlightMs = 140;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}

private:
    int _days;
    QString _detail;
    qreal _highlight = 0;
    QVariantAnimation* _animation;
};

class DesktopMessageRetentionPage : public QWidget {
    Q_OBJECT
public:
    explicit DesktopMessageRetentionPage(HomeViewModel& viewModel, QWidget* parent = nullptr);

    QList<RetentionChoice*> choices() const { return _choices; }

private:
    void refresh();

    HomeViewModel& _viewModel;
    QLabel* _current;
    QList<RetentionChoice*> _choices;
};

} // namespace tav
