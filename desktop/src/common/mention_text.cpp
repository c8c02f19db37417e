/*
 * Splits a text into plain stretches and handles, and shows the result in one label. A text
 * without handles goes to the label as plain text; otherwise the spans are joined into rich text
 * in which each handle is a link. Activating a link leads through the label's signal to
 * mentionActivated, so the owner decides what a handle opens.
 */
#include "common/mention_text.hpp"

#include "core/theme.hpp"
#include "widgets/plain_text.hpp"

#include <QLabel>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

namespace tav {

namespace {

const QString kHandleScheme = QStringLiteral("mention");

} // namespace

QList<MentionSpan> mentionSpans(const QString& text) {
    // Matching is greedy and needs no space before the "@". "@abc" is too short and stays plain,
    // "mail@example" yields the handle "@example", and after 32 characters the rest of a longer
    // run is plain.
    static const QRegularExpression handle(QStringLiteral("@[a-zA-Z0-9_]{4,32}"));
    QList<MentionSpan> spans;
    qsizetype at = 0;
    for (auto it = handle.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // In "hi @anna!" the match starts at 3, so "hi " is added first, then "@anna"; `at` moves
        // to 8 and "!" is left for the tail.
        if (match.capturedStart() > at) {
            spans.append({text.mid(at, match.capturedStart() - at), false});
        }
        spans.append({match.captured(), true});
        at = match.capturedEnd();
    }
    // An empty text still gives one empty plain span, so the list has a first element for the
    // constructor to look at.
    if (at < text.size() || spans.isEmpty()) {
        spans.append({text.mid(at), false});
    }
    return spans;
}

MentionText::MentionText(const QString& text, QWidget* parent)
    : QWidget(parent), _text(text), _label(plainLabel({}, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_label);
    _label->setWordWrap(true);
    setAccessibleName(text);
    _label->setAccessibleName(text);

    const QList<MentionSpan> spans = mentionSpans(text);
    if (spans.size() == 1 && !spans.front().mention) {
        _label->setTextFormat(Qt::PlainText);
        _label->setText(text);
        _label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return;
    }
    // Every stretch of the user's text is escaped: only the links are markup of ours.
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap;\">");
    for (const MentionSpan& span : spans) {
        const QString escaped = span.text.toHtmlEscaped();
        if (span.mention) {
            // A handle holds only letters, digits and underscores: safe inside an address.
            html += QStringLiteral("<a href=\"%1:%2\" style=\"color: %3; font-weight: bold; "
                                   "text-decoration: none;\">%4</a>")
                        .arg(kHandleScheme, span.text.mid(1), VornTheme::current().accent.name(),
                             escaped);
        } else {
            html += escaped;
        }
    }
    html += QStringLiteral("</span>");
    _label->setTextFormat(Qt::RichText);
    _label->setText(html);
    _label->setOpenExternalLinks(false);
    _label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(_label, &QLabel::linkActivated, this, [this](const QString& link) {
        const QUrl address(link);
        // "mention:anna" has the path "anna"; the "@" left out of the link is put back here.
        if (address.scheme() == kHandleScheme) {
            emit mentionActivated(QLatin1Char('@') + address.path());
        }
    });
    setFocusProxy(_label);
}

} // namespace tav
