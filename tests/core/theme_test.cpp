#include "core/theme.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <gtest/gtest.h>

namespace tav {
namespace {

// The system's controls take the application's shapes from the one style sheet (the test main
// applies the theme as the program does): a sheet that does not parse would leave them all in
// the platform's look at once.
TEST(Theme, SystemControlsTakeTheApplicationsShapes) {
    ASSERT_EQ(qApp->styleSheet(), VornTheme::light().styleSheet());

    QListWidget list;
    for (int i = 0; i < 200; ++i) {
        list.addItem(QString::number(i));
    }
    list.resize(200, 200);
    list.show();
    QScrollBar* bar = list.verticalScrollBar();
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->value();
    option.pageStep = bar->pageStep();
    option.rect = bar->rect();
    // Thin, and no arrow buttons.
    EXPECT_LE(bar->sizeHint().width(), 10);
    EXPECT_TRUE(
        bar->style()
            ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar)
            .isEmpty());
    EXPECT_TRUE(
        bar->style()
            ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, bar)
            .isEmpty());

    QCheckBox check(QStringLiteral("开启"));
    check.show();
    // The styled indicator (18 px inside its border), not the platform's 13 to 14 px one.
    EXPECT_GE(check.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &check), 18);

    // Menus are drawn by the style sheet, in the theme's surface colour.
    QMenu menu;
    menu.addAction(QStringLiteral("置顶"));
    menu.ensurePolished();
    EXPECT_EQ(menu.palette().color(QPalette::Window), VornTheme::light().surface);
}

} // namespace
} // namespace tav
