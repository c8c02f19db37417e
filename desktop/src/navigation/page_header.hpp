#pragma once

// A page that draws its own header row (its title and its actions) names that row, so that
// the window puts the back arrow at its start instead of adding a header of its own.

#include <QBoxLayout>
#include <QVariant>
#include <QWidget>

namespace tav {

inline void setPageHeader(QWidget* page, QBoxLayout* row) {
    page->setProperty("tavelinPageHeader", QVariant::fromValue(static_cast<QObject*>(row)));
}

inline QBoxLayout* pageHeader(const QWidget* page) {
    return qobject_cast<QBoxLayout*>(page->property("tavelinPageHeader").value<QObject*>());
}

} // namespace tav
