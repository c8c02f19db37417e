#pragma once

#include "platform/settings_records.hpp"

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QApplication;

namespace tav {

class ColorSchemeMonitor;
struct VornTheme;

// Which theme the program shows: the user's choice (外观：跟随系统 / 浅色 / 深色, kept in the
// settings store), and for "跟随系统" the desktop's colour scheme as the settings portal
// reports it (light when it states none). Applying makes it the current theme, with the
// application's palette and style sheet.
class Appearance : public QObject {
    Q_OBJECT
public:
    using Choice = AppearanceSettings::Choice;

    // Reads the choice from `dataDirectory`'s settings; a file that cannot be read counts as
    // "跟随系统".
    Appearance(QString dataDirectory, QDBusConnection bus, QObject* parent = nullptr);
    ~Appearance() override;

    // The appearance of this process, or null.
    static Appearance* instance();

    Choice choice() const { return _choice; }
    // Keeps the choice (false when it could not be written: it holds for this run only).
    bool setChoice(Choice choice);

    const VornTheme& theme() const;
    // Makes theme() the current theme of `application`.
    void apply(QApplication& application) const;

signals:
    // theme() changed.
    void changed();

private:
    void _follow();

    QString _dataDirectory;
    Choice _choice = Choice::System;
    ColorSchemeMonitor* _monitor;
    const VornTheme* _shown;
};

} // namespace tav
