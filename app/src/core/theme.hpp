#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;

namespace tav {

// The application's one light theme. Screens take their colours and shapes from here and
// never repeat them.
struct VornTheme {
    QColor accent;              // icons, highlights, primary buttons
    QColor pageBackground;      // behind every page
    QColor titleForeground;     // title bars and strong text
    QColor surface;             // cards and navigation bar
    QColor cardBorder;          // 1-point border of cards
    QColor navigationIndicator; // selected navigation item
    QColor fieldFill;           // text fields
    QColor error;               // error lines
    QColor mutedText;           // secondary lines
    QColor darkBanner;          // about banner
    QColor messageText;         // message bodies
    QColor subtleFill;          // panels behind pickers and grouped controls
    int cardRadius;
    int fieldRadius;
    int navigationLabelPointSize;

    static const VornTheme& light();

    QPalette palette() const;
    QString styleSheet() const;
    // The part of styleSheet() for the system's controls: menus, tooltips, scroll bars, check
    // boxes and radio buttons.
    QString controlsStyleSheet() const;
    // A font family list that renders Simplified Chinese.
    QFont font() const;
    // The colour emoji family of this platform.
    static QString emojiFontFamily();
    void apply(QApplication& application) const;
};

} // namespace tav
