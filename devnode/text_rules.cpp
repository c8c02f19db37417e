/*
 * Checks text that people type before it is stored or shown. checkedText trims, then tests for
 * emptiness, length and forbidden characters in that order, so the first broken rule decides the
 * message. Usernames get a plain yes or no.
 */
#include "text_rules.hpp"

#include "api_error.hpp"

#include <QList>
#include <QString>

namespace tav::devnode {

const TextRule kDisplayNameRule{"昵称不能为空", "昵称不能超过 64 个字符", "昵称包含无效字符", 64};
const TextRule kBioRule{nullptr, "个人简介不能超过 500 个字符", "个人简介包含无效字符", 500,
                        /*allowLineBreaks=*/true};

std::string checkedText(std::string_view utf8, const TextRule& rule) {
    const QString text =
        QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).trimmed();
    if (text.isEmpty() && rule.emptyMessage) {
        throw ApiError(400, rule.emptyMessage);
    }
    // Counted as code points, so an emoji that takes two UTF-16 units counts once.
    const auto codePoints = text.toUcs4();
    if (codePoints.size() > rule.maxCharacters) {
        throw ApiError(400, rule.tooLongMessage);
    }
    for (const char32_t c : codePoints) {
        if (rule.allowLineBreaks && (c == U'\n' || c == U'\t')) {
            continue;
        }
        const auto category = QChar::category(c);
        // U+2028 and U+2029 are separators, not controls, so they are named here. A carriage
        // return is a control and is refused even where line breaks are allowed.
        if (category == QChar::Other_Control || category == QChar::Other_Surrogate ||
            c == U'\u2028' || c == U'\u2029') {
            throw ApiError(400, rule.invalidMessage);
        }
    }
    return text.toStdString();
}

bool isValidUsername(std::string_view username) {
    if (username.size() < 3 || username.size() > 32) {
        return false;
    }
    for (const char c : username) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace tav::devnode
