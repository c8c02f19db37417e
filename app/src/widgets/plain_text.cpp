/*
 * Both helpers keep Qt from interpreting markup in the given text.
 */
#include "widgets/plain_text.hpp"

#include <QLabel>
#include <QTextDocument>

namespace tav {

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    // Escaping makes tags literal, and `pre-wrap` keeps line breaks and repeated spaces that HTML
    // would collapse.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace tav
