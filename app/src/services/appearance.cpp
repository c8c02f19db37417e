/*
 * Turns the user's choice and the desktop's scheme into one of two themes, and reports when the
 * outcome changes. A new choice and a desktop change both end in _follow(), which compares theme()
 * with the last one reported. changed() only reports: the listener has to call apply().
 */
#include "services/appearance.hpp"

#include "core/errors.hpp"
#include "core/theme.hpp"
#include "platform/color_scheme_monitor.hpp"
#include "platform/settings_store.hpp"

#include <QApplication>

namespace tav {

namespace {
Appearance* gInstance = nullptr;
} // namespace

Appearance::Appearance(QString dataDirectory, QDBusConnection bus, QObject* parent)
    : QObject(parent), _dataDirectory(std::move(dataDirectory)),
      _monitor(new ColorSchemeMonitor(std::move(bus), this)), _shown(&VornTheme::light()) {
    try {
        _choice = SettingsStore(_dataDirectory).read<AppearanceSettings>().choice;
    } catch (const std::exception&) {
        // An unreadable file is the default; the next choice replaces it.
    }
    // Set before the connection, so the starting theme is not reported as a change.
    _shown = &theme();
    connect(_monitor, &ColorSchemeMonitor::changed, this, &Appearance::_follow);
    gInstance = this;
}

Appearance::~Appearance() {
    // A later Appearance may have taken the place; it must stay registered.
    if (gInstance == this) {
        gInstance = nullptr;
    }
}

Appearance* Appearance::instance() {
    return gInstance;
}

bool Appearance::setChoice(Choice choice) {
    _choice = choice;
    bool kept = true;
    try {
        SettingsStore(_dataDirectory).replace(AppearanceSettings{.choice = choice});
    } catch (const std::exception&) {
        kept = false;
    }
    // Runs after a failed write too, as the choice still holds for this run.
    _follow();
    return kept;
}

const VornTheme& Appearance::theme() const {
    switch (_choice) {
    case Choice::Light:
        return VornTheme::light();
    case Choice::Dark:
        return VornTheme::dark();
    case Choice::System:
        break;
    }
    return _monitor->scheme() == ColorSchemeMonitor::Scheme::Dark ? VornTheme::dark()
                                                                  : VornTheme::light();
}

void Appearance::apply(QApplication& application) const {
    const VornTheme& shown = theme();
    VornTheme::setCurrent(shown);
    shown.apply(application);
}

void Appearance::_follow() {
    const VornTheme* now = &theme();
    // Compares addresses. Going from System on a light desktop to Light gives the same theme, so
    // nothing is emitted.
    if (now == _shown) {
        return;
    }
    // Stored before emitting, so a listener that calls setChoice() is compared with the new theme.
    _shown = now;
    emit changed();
}

} // namespace tav
