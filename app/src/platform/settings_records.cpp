/*
 * Converts settings between JSON objects and typed records. Reading is lenient: a missing key or a
 * value of an unexpected type leaves the field at its default instead of failing. Writing touches
 * only the record's own top-level keys in the object it is given, so other keys already there
 * survive.
 */
#include "platform/settings_records.hpp"

#include <nlohmann/json.hpp>

namespace tav {

namespace {

// A text, a number or a boolean as its text; anything else as absent.
std::optional<QString> textOf(const json::Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return json::fromStd(it->get<std::string>());
    }
    // Dumping gives the JSON spelling, so 300 becomes "300" and true becomes "true". A fraction
    // such as 1.5, a null, an array or an object falls through to nullopt.
    if (it->is_number_integer() || it->is_boolean()) {
        return json::fromStd(it->dump());
    }
    return std::nullopt;
}

// Going through textOf lets 300 and "300" both give 300. For "abc", true or a number beyond the
// range of int, toInt leaves ok false and the result is nullopt.
std::optional<int> integerOf(const json::Json& object, const char* key) {
    const std::optional<QString> text = textOf(object, key);
    bool ok = false;
    const int value = text ? text->toInt(&ok, 10) : 0;
    return ok ? std::optional<int>(value) : std::nullopt;
}

constexpr const char* kLockEnabled = "vorn_app_lock_enabled";
constexpr const char* kLockTimeout = "vorn_app_lock_timeout_seconds";

} // namespace

LockSettings LockSettings::fromJson(const json::Json& object) {
    LockSettings settings;
    if (const auto enabled = textOf(object, kLockEnabled)) {
        // Only the exact text "true" turns the lock on; "TRUE" or "1" reads as false. A missing
        // key leaves the field unset, which callers can tell apart from false.
        settings.enabled = *enabled == QStringLiteral("true");
    }
    settings.timeoutSeconds = integerOf(object, kLockTimeout);
    return settings;
}

void LockSettings::toJson(json::Json& object) const {
    // An unset field leaves its key as the object already had it; nothing is erased here.
    if (enabled) {
        object[kLockEnabled] = *enabled ? "true" : "false";
    }
    if (timeoutSeconds) {
        object[kLockTimeout] = std::to_string(*timeoutSeconds);
    }
}

RetentionSettings RetentionSettings::fromJson(const json::Json& object) {
    return {.days = integerOf(object, "days")};
}

void RetentionSettings::toJson(json::Json& object) const {
    if (days) {
        object["days"] = *days;
    } else {
        // The object may hold the file's earlier content, so without the erase a cleared number of
        // days would come back at the next read.
        object.erase("days");
    }
}

DesktopSettings DesktopSettings::fromJson(const json::Json& object) {
    DesktopSettings settings;
    // Accepts a JSON boolean only; the text "true" is ignored here, unlike in LockSettings.
    if (const auto keep = object.find("keepInTray"); keep != object.end() && keep->is_boolean()) {
        settings.keepInTray = keep->get<bool>();
    }
    const auto window = object.find("window");
    if (window == object.end() || !window->is_object()) {
        return settings;
    }
    const auto number = [&](const char* key) -> std::optional<int> {
        const auto it = window->find(key);
        if (it == window->end() || !it->is_number_integer()) {
            return std::nullopt;
        }
        return it->get<int>();
    };
    const auto x = number("x");
    const auto y = number("y");
    const auto width = number("width");
    const auto height = number("height");
    // The geometry counts as a whole or not at all. A position of -1200 with a width of 800 is
    // accepted, but a width of 0 or one missing number leaves the window unset and maximized
    // false.
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) {
        return settings;
    }
    settings.window = QRect(*x, *y, *width, *height);
    const auto maximized = window->find("maximized");
    settings.maximized =
        maximized != window->end() && maximized->is_boolean() && maximized->get<bool>();
    return settings;
}

void DesktopSettings::toJson(json::Json& object) const {
    object["keepInTray"] = keepInTray;
    if (window) {
        object["window"] = {{"x", window->x()},
                            {"y", window->y()},
                            {"width", window->width()},
                            {"height", window->height()},
                            {"maximized", maximized}};
    } else {
        // Without a window the maximized flag is not stored either, as it lives inside the same
        // object.
        object.erase("window");
    }
}

AppearanceSettings AppearanceSettings::fromJson(const json::Json& object) {
    AppearanceSettings settings;
    const std::optional<QString> choice = textOf(object, "appearance");
    // An empty optional equals no text, so a missing key and an unknown word both keep the
    // default, System.
    if (choice == QStringLiteral("light")) {
        settings.choice = Choice::Light;
    } else if (choice == QStringLiteral("dark")) {
        settings.choice = Choice::Dark;
    }
    return settings;
}

void AppearanceSettings::toJson(json::Json& object) const {
    object["appearance"] = choice == Choice::Light  ? "light"
                           : choice == Choice::Dark ? "dark"
                                                    : "system";
}

BackupSettings BackupSettings::fromJson(const json::Json& object) {
    BackupSettings settings;
    const auto it = object.find("phrase_seen");
    if (it != object.end() && it->is_array()) {
        for (const json::Json& entry : *it) {
            if (entry.is_string()) {
                // Lower-cased here and again in toJson, so the list has one spelling even if the
                // file was written with mixed case. Entries that are not texts are skipped.
                settings.phraseSeen.append(json::fromStd(entry.get<std::string>()).toLower());
            }
        }
    }
    return settings;
}

void BackupSettings::toJson(json::Json& object) const {
    // Built afresh, so an address removed from the record also leaves the file; an empty list is
    // stored as [].
    json::Json seen = json::Json::array();
    for (const QString& address : phraseSeen) {
        seen.push_back(address.toLower().toStdString());
    }
    object["phrase_seen"] = std::move(seen);
}

} // namespace tav
