#pragma once

// A text whose handles ("@" and 4 to 32 letters, digits or underscores) are bold, green and
// can be activated; the rest is plain text. The text is never read as markup.

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;

namespace tav {

// One stretch of a text: plain, or a handle with its "@".
struct MentionSpan {
    QString text;
    bool mention = false;
    bool operator==(const MentionSpan&) const = default;
};

// The text split into plain stretches and handles, in order; one plain span without handles.
QList<MentionSpan> mentionSpans(const QString& text);

class MentionText : public QWidget {
    Q_OBJECT
public:
    explicit MentionText(const QString& text, QWidget* parent = nullptr);

    const QString& text() const { return _text; }
    QLabel* label() const { return _label; }

signals:
    // A handle was clicked or activated with the keyboard; `handle` keeps its "@".
    void mentionActivated(const QString& handle);

private:
    QString _text;
    QLabel* _label;
};

} // namespace tav
