#pragma once

#include "features/calls/webrtc_engine.hpp"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QWidget;

namespace tav {

class Clock;
class JitsiMediaController;
class LiveCallTone;
class TimerSource;
struct JitsiMediaEvent;

// Builds the conference page of a room-based call inside `parent`: the page at `url`, loaded
// with the authorisation header `authorization`, driven through `controller`, reporting its
// events to `onEvent`.
using ConferencePageFactory = std::function<QWidget*(
    QWidget* parent, const QUrl& url, const QString& authorization,
    JitsiMediaController& controller, std::function<void(const JitsiMediaEvent&)> onEvent)>;

// What the call dialog takes from its surroundings; tests replace the parts that would play
// sound, show web pages or wait.
struct LiveCallDialogServices {
    // Null: the web view of the conference page.
    ConferencePageFactory conferencePage;
    // Null: a tone on the desktop's audio player.
    std::function<std::unique_ptr<LiveCallTone>()> makeTone;
    // Null: the system's timers and clock.
    TimerSource* timers = nullptr;
    const Clock* clock = nullptr;
    // The computer's sound outputs a conference page can play on. Null: the list of the call
    // controller's media engine.
    std::function<QList<MediaDeviceInfo>()> audioOutputs;
};

} // namespace tav
