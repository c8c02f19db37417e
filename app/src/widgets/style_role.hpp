#pragma once

#include <QStyle>
#include <QWidget>

namespace tav {

// Switches the style role of a widget ("card", "title", "muted", "error", "accent",
// "primary"…) after it was first shown; the style sheet only re-reads a dynamic property
// when the widget is polished again.
inline void setStyleRole(QWidget* widget, const char* role) {
    if (widget->property("role").toString() == QLatin1String(role)) {
        return;
    }
    widget->setProperty("role", role);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace tav
