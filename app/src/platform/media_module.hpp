#pragma once

// The media library (libTavelinMedia.so: GStreamer's WebRTC stack for one-to-one calls, Qt
// Multimedia for sounds) sits beside libApp.so and is loaded when the first call or sound needs
// it, so that starting the program loads none of the media libraries. Calls use it on the GUI
// thread; sounds load and play it on a thread of their own (platform/background_sound.hpp).

#include <QString>
#include <QUrl>
#include <memory>

namespace tav {

class LoopingAudioPlayer;
class SoundClipPlayer;
class WebRtcEngine;

// What the media library offers, through the one function it exports.
struct MediaModuleFunctions {
    std::unique_ptr<WebRtcEngine> (*createWebRtcEngine)();
    std::unique_ptr<LoopingAudioPlayer> (*createLoopingAudioPlayer)();
    std::unique_ptr<SoundClipPlayer> (*createSoundClipPlayer)(const QUrl& source);
    // Whether the system has an audio output at all.
    bool (*hasAudioOutput)();
};
using MediaModuleEntry = const MediaModuleFunctions* (*)();
inline constexpr const char* kMediaModuleSymbol = "tavelinMediaModule";

// The loaded library's functions; loads it on the first call (from any thread). Throws
// StateError when the file is missing or does not load.
const MediaModuleFunctions& mediaModule();
bool mediaModuleLoaded();

// Where the library is looked for: beside libApp.so unless a test has set another file.
QString mediaModuleFile();
void setMediaModuleFile(const QString& file);

// The desktop's engine for one-to-one calls: the media library's, loaded at its first use.
std::unique_ptr<WebRtcEngine> createWebRtcEngine();

} // namespace tav
