#pragma once

#include <QWidget>
#include <functional>

class QToolButton;

namespace tav {

// A page in the workspace's content area: a header with a back arrow, the title and the
// page's actions, and the page below it. A page with a header row of its own (see
// navigation/page_header.hpp) gets the back arrow at the start of that row instead. Escape
// anywhere inside goes back too.
class PageFrame : public QWidget {
public:
    PageFrame(const QString& name, const QString& title, QWidget* page,
              std::function<void()> onBack, QWidget* parent = nullptr);

    const QString& name() const { return _name; }
    QWidget* page() const { return _page; }
    QToolButton* backButton() const { return _back; }

private:
    QString _name;
    QWidget* _page;
    QToolButton* _back;
};

} // namespace tav
