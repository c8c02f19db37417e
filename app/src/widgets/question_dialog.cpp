/*
 * Builds a two-button question and returns it unopened. The buttons are wired to the dialog's
 * reject and accept, so the answer reaches the caller as the dialog's result code.
 */
#include "widgets/question_dialog.hpp"

#include "core/theme.hpp"
#include "widgets/fitted_dialog.hpp"
#include "widgets/plain_text.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tav {

FittedDialog* questionDialog(QWidget* parent, const QString& objectName, const QString& title,
                             const QString& text, const QString& cancelText,
                             const QString& confirmText, bool destructive) {
    auto* dialog = new FittedDialog(400, parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    // Closing with either button also schedules deletion, so a caller must not keep using the
    // pointer after the answer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    // Labels and buttons are made without a parent; the layouts installed on the dialog hand them
    // over to it, and they are deleted with it.
    auto* heading = plainLabel(title);
    heading->setProperty("role", "title");
    auto* line = plainLabel(text);
    line->setWordWrap(true);
    column->addWidget(heading);
    column->addWidget(line);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(cancelText);
    // Names derive from the dialog's own: "leave" gives "leave-cancel" and "leave-confirm".
    cancel->setObjectName(objectName + QStringLiteral("-cancel"));
    auto* confirm = new QPushButton(confirmText);
    confirm->setObjectName(objectName + QStringLiteral("-confirm"));
    if (destructive) {
        confirm->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                           " font-weight: 600; }")
                .arg(VornTheme::current().error.name()));
        // Enter triggers the default button, so a destructive question defaults to cancelling and
        // takes a deliberate choice to confirm.
        cancel->setDefault(true);
    } else {
        confirm->setDefault(true);
    }
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}

} // namespace tav
