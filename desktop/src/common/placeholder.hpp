#pragma once

#include <QWidget>

namespace tav {

// A centred large grey icon, a bold title and a grey hint line: what an empty list shows.
class Placeholder : public QWidget {
public:
    Placeholder(const QString& icon, const QString& title, const QString& hint,
                QWidget* parent = nullptr);
};

// The content pane while no conversation is open.
class EmptyConversation : public Placeholder {
public:
    explicit EmptyConversation(QWidget* parent = nullptr);
};

} // namespace tav
