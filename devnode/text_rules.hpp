#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tav::devnode {

struct TextRule {
    const char* emptyMessage; // nullptr: empty text allowed
    const char* tooLongMessage;
    const char* invalidMessage; // control characters (line breaks too unless allowed)
    int maxCharacters;          // Unicode code points after trimming
    bool allowLineBreaks = false;
};

// Display names and bios as people type them.
extern const TextRule kDisplayNameRule;
extern const TextRule kBioRule;

// The text trimmed of white space at both ends, checked against the rule; a broken rule is
// ApiError 400 with the rule's message.
std::string checkedText(std::string_view utf8, const TextRule& rule);

// Usernames: 3 to 32 letters, digits or "_". Compared without regard to case.
bool isValidUsername(std::string_view username);

} // namespace tav::devnode
