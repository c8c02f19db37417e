/*
 * Builds the update prompt from top to bottom: a coloured header, a strip comparing two versions,
 * scrolling release notes and two buttons. Colours are read from the current theme while building
 * and written into style sheets, so an open dialog keeps the colours it was made with. Nothing
 * here opens the dialog, deletes it or starts a download: AppUpdateMonitor::present() does that
 * and acts on the result code.
 */
#include "services/app_update_monitor.hpp"

#include "core/theme.hpp"
#include "widgets/plain_text.hpp"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tav {

namespace {

// The style is set on the label itself, so it is a bare list of declarations without a selector.
QLabel* text(const QString& value, const QString& style) {
    auto* label = plainLabel(value);
    label->setStyleSheet(style);
    label->setWordWrap(true);
    return label;
}

// The returned column has no owner until the caller adds it to a layout. An empty version, as when
// the installed one is unknown, shows as a dash.
QVBoxLayout* versionColumn(const QString& caption, const QString& version, bool emphasised) {
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(text(caption, QStringLiteral("color: %1; font-size: 12px;")
                                        .arg(VornTheme::current().mutedText.name())),
                      0, Qt::AlignHCenter);
    auto* value = text(version.isEmpty() ? QStringLiteral("—") : version,
                       emphasised ? QStringLiteral("color: %1; font-size: 15px; font-weight: 700;")
                                        .arg(VornTheme::current().accent.name())
                                  : QStringLiteral("color: %1; font-size: 15px;")
                                        .arg(VornTheme::current().titleForeground.name()));
    value->setAlignment(Qt::AlignHCenter);
    column->addWidget(value, 0, Qt::AlignHCenter);
    return column;
}

} // namespace

// The result belongs to `parent` when there is one; the caller may delete it sooner, once it has
// finished.
QDialog* createUpdateDialog(const QString& installedVersion, const AppUpdateInfo& info,
                            QWidget* parent) {
    const QString latest = info.version().value_or(QString()).trimmed();
    // Trimming comes before the empty test below, so notes made only of blanks or line breaks also
    // get the standard sentence.
    const QString notes = info.releaseNotes().value_or(QString()).trimmed();

    auto* dialog = new QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setObjectName(QStringLiteral("update-dialog"));
    dialog->setModal(true);
    // The window paints no background of its own, so the area outside the card's rounded corners
    // stays clear instead of showing a square.
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    dialog->setMaximumSize(304, 560);
    // Fixes the width only; the height still follows the content, up to 560.
    dialog->setFixedWidth(304);

    auto* cardFrame = new QFrame;
    cardFrame->setObjectName(QStringLiteral("update-card"));
    // The rule names the card's object. A plain QFrame rule would also reach the nested frames and
    // the labels, since QLabel is a QFrame, and give each its own background and rounding.
    cardFrame->setStyleSheet(
        QStringLiteral("QFrame#update-card { background: %1; border-radius: 20px; }")
            .arg(VornTheme::current().surface.name()));
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(cardFrame);

    auto* column = new QVBoxLayout(cardFrame);
    // No margin at the top and sides, so the header reaches the card's edges; the strip, notes and
    // buttons below bring their own side margins.
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(12);

    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("update-header"));
    // The upper radii repeat the card's 20 pixels: a child is not clipped to its parent's rounded
    // corners, so square ones would stick out.
    header->setStyleSheet(QStringLiteral(
        "QFrame#update-header { border-top-left-radius: 20px; border-top-right-radius: 20px;"
        " background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #315E50, stop:1 #64887B); }"));
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(20, 20, 20, 18);
    auto* illustration = plainLabel();
    illustration->setPixmap(QIcon(QStringLiteral(":/assets/icons/upgrade.svg")).pixmap(56, 56));
    headerColumn->addWidget(illustration);
    auto* title = text(QStringLiteral("发现新版本"),
                       QStringLiteral("color: white; font-size: 20px; font-weight: 700;"));
    title->setObjectName(QStringLiteral("update-title"));
    headerColumn->addWidget(title);
    auto* subtitle = text(QStringLiteral("Tavelin ") + latest,
                          QStringLiteral("color: rgba(255,255,255,220); font-size: 13px;"));
    subtitle->setObjectName(QStringLiteral("update-subtitle"));
    headerColumn->addWidget(subtitle);
    column->addWidget(header);

    auto* strip = new QFrame;
    strip->setObjectName(QStringLiteral("update-strip"));
    strip->setStyleSheet(
        QStringLiteral("QFrame#update-strip { background: %1; border-radius: 14px; }")
            .arg(VornTheme::current().fieldFill.name()));
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->addLayout(versionColumn(QStringLiteral("当前版本"), installedVersion, false));
    auto* arrow =
        text(QStringLiteral("→"),
             QStringLiteral("color: %1; font-size: 18px;").arg(VornTheme::current().accent.name()));
    stripRow->addWidget(arrow, 0, Qt::AlignCenter);
    stripRow->addLayout(versionColumn(QStringLiteral("最新版本"), latest, true));
    auto* stripHolder = new QHBoxLayout;
    stripHolder->setContentsMargins(16, 0, 16, 0);
    stripHolder->addWidget(strip);
    column->addLayout(stripHolder);

    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(20, 0, 20, 0);
    bodyColumn->addWidget(text(QStringLiteral("本次更新"),
                               QStringLiteral("color: %1; font-size: 14px; font-weight: 700;")
                                   .arg(VornTheme::current().titleForeground.name())));
    auto* notesLabel = text(
        notes.isEmpty() ? QStringLiteral("新版本已发布，建议升级后继续使用。") : notes,
        QStringLiteral("color: %1; font-size: 13px;").arg(VornTheme::current().bodyText.name()));
    notesLabel->setObjectName(QStringLiteral("update-notes"));
    // The notes are text from the node. As plain text, markup in them appears letter by letter
    // instead of being rendered, and line breaks are kept.
    notesLabel->setTextFormat(Qt::PlainText);
    bodyColumn->addWidget(notesLabel);
    bodyColumn->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidget(body);
    // Lets the body take the width of the view, so long notes wrap and scroll downwards.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Longer notes scroll inside this height, which keeps the buttons within the dialog's limit of
    // 560.
    scroll->setMaximumHeight(220);
    // Without a selector the rule also reaches the view and the body inside, so they match the
    // card.
    scroll->setStyleSheet(
        QStringLiteral("background: %1;").arg(VornTheme::current().surface.name()));
    column->addWidget(scroll, 1);

    auto* upgrade = new QPushButton(QIcon(QStringLiteral(":/assets/icons/download.svg")),
                                    QStringLiteral("立即升级"));
    upgrade->setObjectName(QStringLiteral("update-upgrade"));
    upgrade->setProperty("role", "primary");
    upgrade->setMinimumHeight(42);
    auto* later = new QPushButton(QStringLiteral("稍后再说"));
    later->setObjectName(QStringLiteral("update-later"));
    later->setFlat(true);
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(20, 0, 20, 0);
    buttons->addWidget(upgrade);
    buttons->addWidget(later);
    column->addLayout(buttons);

    QObject::connect(upgrade, &QPushButton::clicked, dialog, &QDialog::accept);
    // Escape ends in reject() too, as does the monitor when it withdraws the prompt, so all of
    // them count as "later".
    QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::reject);
    return dialog;
}

} // namespace tav
