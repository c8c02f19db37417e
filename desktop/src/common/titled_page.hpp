#pragma once

class QHBoxLayout;
class QLabel;
class QString;
class QWidget;

namespace tav {

// The opening of a page that draws its own title row above a scrolling body.
struct TitledPage {
    QLabel* title = nullptr;
    // The page's header row: the window puts its back arrow at its start.
    QHBoxLayout* titleRow = nullptr;
    // The body inside a frameless scroll area (object name "page"); the caller gives it its
    // layout.
    QWidget* body = nullptr;
};

// Lays `page` out as a title row (the title label named `titleObjectName`) over a scroll area
// that fills the rest.
TitledPage openTitledPage(QWidget* page, const QString& title, const QString& titleObjectName);

} // namespace tav
