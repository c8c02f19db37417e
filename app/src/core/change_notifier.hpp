#pragma once

#include <QObject>

namespace tav {

// Services and controllers hold their state in fields and tell listeners synchronously
// after each change; screens redraw from the current state.
class ChangeNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void notifyListeners() { emit changed(); }

signals:
    void changed();
};

} // namespace tav
