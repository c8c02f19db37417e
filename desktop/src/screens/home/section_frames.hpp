#pragma once

// The content panes of the contacts and discover sections as far as this build has them:
// each shows its header and the parts that work; the rest says what is not here yet.

#include "data/models.hpp"

#include <QWidget>
#include <functional>

namespace tav {

class DesktopPanelHeader;
class HomeViewModel;

// Section 2's content pane.
class DiscoverFrame : public QWidget {
public:
    explicit DiscoverFrame(QWidget* parent = nullptr);
};

} // namespace tav
