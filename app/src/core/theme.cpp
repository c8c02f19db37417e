/*
 * Keeps two fixed sets of colours and sizes, a process-wide pointer to the one in use, and the
 * code that turns a set into Qt's terms. The pointer and the look of the application are separate:
 * setCurrent() only changes what current() returns, while apply() installs the palette, font and
 * style sheet of the object it is called on. A full switch of theme therefore needs both calls
 * with the same theme. Palette and style sheet hold copies of the colours, so they keep the old
 * look until apply() runs again.
 */
#include "core/theme.hpp"

#include <QApplication>

namespace tav {

namespace {
// Gives "#rrggbb" for use in style sheet text. The alpha channel is dropped, so a translucent
// colour would come out solid: mentionFill of the light theme, with alpha 0x22, would read
// "#087f5b". The colours passed in below are opaque in both themes.
QString hex(const QColor& color) {
    return color.name(QColor::HexRgb);
}
} // namespace

// The set is built on the first call and lives until the program ends, so callers may keep the
// reference and setCurrent() may keep its address.
const VornTheme& VornTheme::light() {
    // Designated initialisers must follow the order in which the header declares the fields, so a
    // new colour goes at the matching place here and in dark(). A field left out compiles without
    // an error and takes its default, as isDark does here. The fourth number in mentionFill is its
    // alpha: 0x22 is 34 of 255, about 13 percent, so the ground behind it shows through.
    static const VornTheme theme{
        .accent = QColor(0x08, 0x7F, 0x5B),
        .pageBackground = QColor(0xF8, 0xFB, 0xF9),
        .titleForeground = QColor(0x14, 0x21, 0x1D),
        .surface = QColor(Qt::white),
        .cardBorder = QColor(0xDC, 0xE8, 0xE2),
        .navigationIndicator = QColor(0xE1, 0xF4, 0xEA),
        .fieldFill = QColor(0xF4, 0xF8, 0xF6),
        .error = QColor(0xB4, 0x23, 0x18),
        .mutedText = QColor(0x5B, 0x6B, 0x65),
        .darkBanner = QColor(0x14, 0x21, 0x1D),
        .messageText = QColor(0x26, 0x3B, 0x34),
        .subtleFill = QColor(0xF1, 0xF3, 0xF2),
        .listBackground = QColor(0xF3, 0xF6, 0xF4),
        .bubbleBorder = QColor(0xE0, 0xE5, 0xE2),
        .ownBubble = QColor(0xD9, 0xF3, 0xD7),
        .ownBubbleHover = QColor(0xCB, 0xEF, 0xCA),
        .otherBubble = QColor(0xFF, 0xFF, 0xFF),
        .otherBubbleHover = QColor(0xF8, 0xFA, 0xF9),
        .timeText = QColor(0x8A, 0x96, 0x91),
        .noticeFill = QColor(0xE6, 0xEE, 0xEA),
        .placeholderFill = QColor(0xEC, 0xF0, 0xEE),
        .placeholderIcon = QColor(0x9C, 0xA8, 0xA3),
        .selectionFill = QColor(0xB4, 0xDD, 0xCB),
        .avatarFill = QColor(0xE6, 0xEA, 0xE8),
        .avatarIcon = QColor(0x8A, 0x96, 0x91),
        .messageAvatarFill = QColor(0xE8, 0xEA, 0xE9),
        .groupAvatarGround = QColor(0xEE, 0xF1, 0xEF),
        .groupAvatarTile = QColor(0xD5, 0xDA, 0xD7),
        .groupAvatarIcon = QColor(0x6B, 0x77, 0x72),
        .rowHover = QColor(0xEE, 0xF6, 0xF1),
        .bodyText = QColor(0x3A, 0x4A, 0x44),
        .bannerFill = QColor(0xEE, 0xF7, 0xF2),
        .dropFill = QColor(236, 246, 241),
        .badge = QColor(0xE5, 0x39, 0x35),
        .emptyIcon = QColor(0xB8, 0xC4, 0xBF),
        .callControl = QColor(0xEE, 0xF1, 0xF5),
        .callControlHover = QColor(0xE2, 0xE7, 0xEE),
        .callControlDisabled = QColor(0xF3, 0xF4, 0xF6),
        .callAvatarFill = QColor(0xE6, 0xE8, 0xEC),
        .callAvatarIcon = QColor(0x8A, 0x90, 0x99),
        .warningText = QColor(0xB2, 0x6A, 0x00),
        .dangerTonalFill = QColor(0xFC, 0xE4, 0xE2),
        .dangerTonalHover = QColor(0xF9, 0xD3, 0xCF),
        .dangerTonalText = QColor(0xD9, 0x30, 0x25),
        .mentionText = QColor(0x08, 0x7F, 0x5B),
        .mentionFill = QColor(0x08, 0x7F, 0x5B, 0x22),
        .mentionSelfText = QColor(Qt::white),
        .mentionSelfFill = QColor(0x08, 0x7F, 0x5B),
        .searchMatchFill = QColor(0xFF, 0xE4, 0x85),
        .searchMatchText = QColor(0x26, 0x3B, 0x34),
        .searchCurrentFill = QColor(0xFF, 0x9F, 0x2E),
        .searchCurrentText = QColor(0x1B, 0x13, 0x00),
        .cardRadius = 20,
        .fieldRadius = 14,
        .navigationLabelPointSize = 12,
    };
    return theme;
}

// Sizes equal those of light(), so a switch between the two changes colours but not these
// measures. isDark is more than a label: styleSheet() reads it to choose which way to shift the
// accent for disabled primary buttons. The pair for mentions of oneself is turned round here, dark
// text on a bright fill, where light() has white on the accent.
const VornTheme& VornTheme::dark() {
    // The same roles at night: dark green-grey grounds, light text, the accent lifted so that
    // it reads on them (and still carries white text on primary buttons).
    static const VornTheme theme{
        .accent = QColor(0x2F, 0xA5, 0x7C),
        .pageBackground = QColor(0x12, 0x18, 0x16),
        .titleForeground = QColor(0xE4, 0xEC, 0xE8),
        .surface = QColor(0x1B, 0x23, 0x20),
        .cardBorder = QColor(0x2E, 0x3A, 0x36),
        .navigationIndicator = QColor(0x1E, 0x3B, 0x30),
        .fieldFill = QColor(0x23, 0x2D, 0x2A),
        .error = QColor(0xF0, 0x7A, 0x6E),
        .mutedText = QColor(0x98, 0xA7, 0xA1),
        .darkBanner = QColor(0x0B, 0x10, 0x0E),
        .messageText = QColor(0xDA, 0xE5, 0xE0),
        .subtleFill = QColor(0x21, 0x2A, 0x27),
        .listBackground = QColor(0x10, 0x15, 0x13),
        .bubbleBorder = QColor(0x2A, 0x35, 0x31),
        .ownBubble = QColor(0x1E, 0x47, 0x38),
        .ownBubbleHover = QColor(0x24, 0x53, 0x42),
        .otherBubble = QColor(0x1D, 0x26, 0x23),
        .otherBubbleHover = QColor(0x23, 0x2E, 0x2A),
        .timeText = QColor(0x80, 0x90, 0x89),
        .noticeFill = QColor(0x25, 0x31, 0x2D),
        .placeholderFill = QColor(0x24, 0x2E, 0x2B),
        .placeholderIcon = QColor(0x70, 0x7E, 0x79),
        .selectionFill = QColor(0x2D, 0x66, 0x52),
        .avatarFill = QColor(0x2A, 0x34, 0x31),
        .avatarIcon = QColor(0x98, 0xA7, 0xA1),
        .messageAvatarFill = QColor(0x2A, 0x34, 0x31),
        .groupAvatarGround = QColor(0x25, 0x2F, 0x2C),
        .groupAvatarTile = QColor(0x34, 0x40, 0x3C),
        .groupAvatarIcon = QColor(0xA8, 0xB6, 0xB0),
        .rowHover = QColor(0x22, 0x33, 0x2D),
        .bodyText = QColor(0xC4, 0xD0, 0xCB),
        .bannerFill = QColor(0x1A, 0x2C, 0x25),
        .dropFill = QColor(0x1E, 0x33, 0x2B),
        .badge = QColor(0xE5, 0x48, 0x45),
        .emptyIcon = QColor(0x4A, 0x58, 0x53),
        .callControl = QColor(0x2A, 0x34, 0x31),
        .callControlHover = QColor(0x34, 0x40, 0x3C),
        .callControlDisabled = QColor(0x21, 0x2A, 0x27),
        .callAvatarFill = QColor(0x2A, 0x34, 0x31),
        .callAvatarIcon = QColor(0x98, 0xA7, 0xA1),
        .warningText = QColor(0xE8, 0xA8, 0x4A),
        .dangerTonalFill = QColor(0x4A, 0x24, 0x22),
        .dangerTonalHover = QColor(0x5A, 0x2B, 0x28),
        .dangerTonalText = QColor(0xFF, 0x8A, 0x80),
        .mentionText = QColor(0x5C, 0xCB, 0x9F),
        .mentionFill = QColor(0x2F, 0xA5, 0x7C, 0x33),
        .mentionSelfText = QColor(0x0B, 0x1A, 0x14),
        .mentionSelfFill = QColor(0x5C, 0xCB, 0x9F),
        .searchMatchFill = QColor(0x6E, 0x5A, 0x12),
        .searchMatchText = QColor(0xF4, 0xF1, 0xE4),
        .searchCurrentFill = QColor(0xF2, 0xA9, 0x3B),
        .searchCurrentText = QColor(0x1A, 0x12, 0x00),
        .cardRadius = 20,
        .fieldRadius = 14,
        .navigationLabelPointSize = 12,
        .isDark = true,
    };
    return theme;
}

namespace {
// Returns a reference to the pointer itself, which lets setCurrent() assign through the call.
// Being a local static, the pointer is set up on first use, so current() gives the light theme
// even when it is called before any setCurrent().
const VornTheme*& currentTheme() {
    static const VornTheme* theme = &VornTheme::light();
    return theme;
}
} // namespace

const VornTheme& VornTheme::current() {
    return *currentTheme();
}

// Stores the address, not a copy: the theme must outlive every later call of current(). The sets
// from light() and dark() do; a temporary would leave the pointer dangling. Nothing is redrawn
// here, and a reference taken from current() earlier still points to the former theme.
void VornTheme::setCurrent(const VornTheme& theme) {
    currentTheme() = &theme;
}

// setColor() without a colour group fills the active, inactive and disabled groups alike, so the
// palette alone does not grey out disabled widgets; the style sheet does that for push buttons
// with its :disabled rules.
QPalette VornTheme::palette() const {
    QPalette palette;
    palette.setColor(QPalette::Window, pageBackground);
    palette.setColor(QPalette::WindowText, titleForeground);
    palette.setColor(QPalette::Base, surface);
    palette.setColor(QPalette::AlternateBase, fieldFill);
    palette.setColor(QPalette::Text, titleForeground);
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, titleForeground);
    palette.setColor(QPalette::Highlight, accent);
    // White in both themes, since the highlight behind it is the accent, which also carries white
    // text on primary buttons.
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::PlaceholderText, mutedText);
    palette.setColor(QPalette::ToolTipBase, surface);
    palette.setColor(QPalette::ToolTipText, titleForeground);
    return palette;
}

// The first arg() call fills %1 to %9 in order, the second %10 (accent) and %11 (disabled primary
// button). Each call gives its values to the lowest numbers still present, so dropping the last
// use of a number shifts all values after it. For %11 the accent's brightness is scaled: light
// goes from 127 up to about 216, dark from 165 down to about 103. Role selectors are matched when
// a widget is polished; a role changed later needs a new polish to show. The controls' text is
// appended after substitution, so its own numbering starts again at %1.
QString VornTheme::styleSheet() const {
    // Widgets opt in to a role with a dynamic property: card, primary, danger, title,
    // muted, error, accent. Plain widgets keep the palette.
    return QStringLiteral(R"(
QWidget#page, QDialog { background: %1; }
QFrame[role="card"] { background: %2; border: 1px solid %3; border-radius: %4px; }
QLabel[role="title"] { color: %5; font-size: 20px; font-weight: 700; }
QLabel[role="muted"] { color: %6; }
QLabel[role="error"] { color: %7; }
QLabel[role="accent"] { color: %10; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox {
    background: %8; border: 1.5px solid transparent; border-radius: %9px; padding: 8px 12px;
    color: %5; selection-background-color: %10;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus { border: 1.5px solid %10; }
QPushButton { background: %2; color: %5; border: 1px solid %3; border-radius: 10px; padding: 8px 18px; }
QPushButton:hover { border-color: %10; }
QPushButton:disabled { color: %6; }
QPushButton[role="primary"] { background: %10; color: white; border: none; font-weight: 600; }
QPushButton[role="primary"]:disabled { background: %11; }
QPushButton[role="danger"] { color: %7; }
QPushButton[flat="true"] { background: transparent; border: none; color: %10; }
QPushButton[flat="true"]:disabled { color: %6; }
QLabel#transient-notice { background: rgba(20, 33, 29, 230); color: white; border-radius: 12px;
    padding: 10px 18px; }
)")
               .arg(hex(pageBackground), hex(surface), hex(cardBorder), QString::number(cardRadius),
                    hex(titleForeground), hex(mutedText), hex(error), hex(fieldFill),
                    QString::number(fieldRadius))
               .arg(hex(accent), hex(isDark ? accent.darker(160) : accent.lighter(170))) +
           controlsStyleSheet();
}

// Values run from %1 (surface) to %7 (accent); %6, used for resting scroll handles and indicator
// borders, is the muted text at 1.5 times its brightness, 107 to about 160 in the light theme. The
// vertical handle grows through its margins: of the bar's 10px, 4 + 2 are margin at rest, leaving
// 4px, and 1 + 1 under the pointer, leaving 8px, so the layout around it does not move. Rule order
// matters: the :disabled indicator rule has the same weight as :checked and stands after it, so a
// box that is both takes the disabled fill.
QString VornTheme::controlsStyleSheet() const {
    // The system's own controls in the application's shapes: rounded menus and tooltips in the
    // theme's colours, thin scroll bars without arrow buttons whose handle widens under the
    // pointer, and check boxes and radio buttons drawn like the rest.
    return QStringLiteral(R"(
QMenu { background: %1; border: 1px solid %2; border-radius: 10px; padding: 6px; }
QMenu::item { color: %3; padding: 7px 28px 7px 14px; border-radius: 6px; }
QMenu::item:selected { background: %4; }
QMenu::item:disabled { color: %5; }
QMenu::separator { height: 1px; background: %2; margin: 5px 8px; }
QMenu::icon { padding-left: 8px; }
QToolTip { background: %1; color: %3; border: 1px solid %2; border-radius: 8px; padding: 6px 10px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }
QScrollBar::handle:vertical { background: %6; border-radius: 3px; margin: 2px 2px 2px 4px; min-height: 32px; }
QScrollBar::handle:horizontal { background: %6; border-radius: 3px; margin: 4px 2px 2px 2px; min-width: 32px; }
QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: %5; border-radius: 4px; margin: 1px; }
QScrollBar::handle:horizontal:hover, QScrollBar::handle:horizontal:pressed { background: %5; border-radius: 4px; margin: 1px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QCheckBox, QRadioButton { color: %3; spacing: 10px; }
QCheckBox::indicator, QRadioButton::indicator { width: 18px; height: 18px; }
QCheckBox::indicator { border: 1.5px solid %6; border-radius: 5px; background: %1; }
QRadioButton::indicator { border: 1.5px solid %6; border-radius: 10px; background: %1; }
QCheckBox::indicator:hover, QRadioButton::indicator:hover { border-color: %7; }
QCheckBox::indicator:checked { background: %7; border-color: %7; image: url(:/assets/controls/check_white.svg); }
QRadioButton::indicator:checked { background: %7; border-color: %7; image: url(:/assets/controls/radio_dot_white.svg); }
QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { background: %4; border-color: %2; }
QCheckBox:focus, QRadioButton:focus { outline: none; }
)")
        .arg(hex(surface), hex(cardBorder), hex(titleForeground), hex(navigationIndicator),
             hex(mutedText), hex(mutedText.lighter(150)), hex(accent));
}

QFont VornTheme::font() const {
    QFont font;
    // The list is an order of fallback: a character is looked up in the next family when the one
    // before lacks it. The emoji family stays last because such fonts also carry digits, which
    // would otherwise replace those of the text fonts.
    font.setFamilies(
        {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans"), emojiFontFamily()});
    font.setPointSize(10);
    return font;
}

// Chosen at compile time. The name is only a request: where the family is not installed, Qt
// substitutes another font without an error.
QString VornTheme::emojiFontFamily() {
#ifdef Q_OS_MACOS
    return QStringLiteral("Apple Color Emoji");
#else
    return QStringLiteral("Noto Color Emoji");
#endif
}

// Works from this object and not from current(), so the caller passes the same theme to
// setCurrent() if code that reads current() is to match. Where the style sheet names a colour it
// wins over the palette; the palette serves the widgets and parts that no rule covers. Setting the
// sheet restyles the existing widgets, but colours a widget has copied for its own painting stay
// as they were.
void VornTheme::apply(QApplication& application) const {
    QApplication::setPalette(palette());
    QApplication::setFont(font());
    application.setStyleSheet(styleSheet());
}

} // namespace tav
