/*
 * Assembles the discover pane from a header and a placeholder that says the feature is not open
 * yet.
 */
#include "screens/home/section_frames.hpp"

#include "screens/home/panel_header.hpp"
#include "screens/home/placeholder.hpp"

#include <QVBoxLayout>

namespace tav {

namespace {

// Gives a pane a column without margins or gaps, so its header reaches the edges, and lets style
// sheets paint its background.
QVBoxLayout* paneColumn(QWidget* pane) {
    pane->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

} // namespace

// ---- DiscoverFrame ----

DiscoverFrame::DiscoverFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("discover-pane"));
    QVBoxLayout* column = paneColumn(this);
    column->addWidget(new DesktopPanelHeader(QStringLiteral("发现"),
                                             QStringLiteral("分享链接，让对方直接发起聊天")));
    // The stretch of 1 hands the placeholder all the height the header leaves.
    column->addWidget(new Placeholder(QStringLiteral(":/assets/icons/explore.svg"),
                                      QStringLiteral("连接聊尚未开放"),
                                      QStringLiteral("这一版本还不能创建分享链接")),
                      1);
}

} // namespace tav
