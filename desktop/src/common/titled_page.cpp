/*
 * Gives a bare page its outer layout, a title row and a scrolling body, and hands the pieces back
 * for the caller to fill. The widgets belong to the page through its layout, so the returned
 * pointers last no longer than it does.
 */
#include "common/titled_page.hpp"

#include "navigation/page_header.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tav {

// `page` must not have a layout yet, because Qt refuses a second one.
TitledPage openTitledPage(QWidget* page, const QString& title, const QString& titleObjectName) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    TitledPage opened;
    opened.title = new QLabel(title);
    opened.title->setObjectName(titleObjectName);
    opened.title->setProperty("role", "title");
    opened.titleRow = new QHBoxLayout;
    opened.titleRow->setContentsMargins(24, 8, 24, 8);
    opened.titleRow->addWidget(opened.title, 1);
    outer->addLayout(opened.titleRow);
    setPageHeader(page, opened.titleRow);

    auto* scroll = new QScrollArea;
    // Lets the body follow the size of the viewport.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    opened.body = new QWidget;
    opened.body->setObjectName(QStringLiteral("page"));
    scroll->setWidget(opened.body);
    outer->addWidget(scroll, 1);
    return opened;
}

} // namespace tav
