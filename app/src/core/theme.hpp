#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;

namespace tav {

// The application's colours and shapes: a light theme and a dark one with the same roles.
// Screens take their colours from the current theme (VornTheme::current()) and never repeat
// them; a screen built after a change of theme shows the new one.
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
    QColor listBackground;      // behind the message bubbles
    QColor bubbleBorder;        // the bubbles' outline
    QColor ownBubble;           // the user's own messages
    QColor ownBubbleHover;
    QColor otherBubble; // messages of others
    QColor otherBubbleHover;
    QColor timeText;        // times and small print in bubbles
    QColor noticeFill;      // notices between bubbles (joins, dates)
    QColor placeholderFill; // pictures not loaded yet
    QColor placeholderIcon;
    QColor selectionFill; // selected text in bubbles
    QColor avatarFill;    // behind a person icon that stands for a missing picture
    QColor avatarIcon;
    QColor messageAvatarFill; // the same beside bubbles and in the mention menu
    QColor groupAvatarGround; // a group's picture made of its members' avatars
    QColor groupAvatarTile;
    QColor groupAvatarIcon;
    QColor rowHover;    // a row under the pointer in small menus
    QColor bodyText;    // running text of notes and descriptions
    QColor bannerFill;  // the thin banner above a conversation
    QColor dropFill;    // under files dragged over a conversation
    QColor badge;       // unread counts
    QColor emptyIcon;   // the large icons of empty pages
    QColor callControl; // round buttons of a call (mute, speaker, camera)
    QColor callControlHover;
    QColor callControlDisabled;
    QColor callAvatarFill; // behind the other party's picture in a call
    QColor callAvatarIcon;
    QColor warningText;     // a warning that is not an error (a missing microphone)
    QColor dangerTonalFill; // a soft button that ends or refuses something
    QColor dangerTonalHover;
    QColor dangerTonalText;
    // Mentions in group bubbles: of a member (text on a faint tint), and of the user or of
    // everyone (text on a solid chip, so that it stands out).
    QColor mentionText;
    QColor mentionFill;
    QColor mentionSelfText;
    QColor mentionSelfFill;
    // What the chat search found in the bubbles, and the match it is on now.
    QColor searchMatchFill;
    QColor searchMatchText;
    QColor searchCurrentFill;
    QColor searchCurrentText;
    int cardRadius;
    int fieldRadius;
    int navigationLabelPointSize;

    bool isDark = false;

    static const VornTheme& light();
    static const VornTheme& dark();
    // The theme screens paint with: light until the application chooses another.
    static const VornTheme& current();
    static void setCurrent(const VornTheme& theme);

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
