// The one function the media library exports to the application, which loads the library
// when the first call or sound needs it.

#include "features/calls/webrtc_engine.hpp"
#include "platform/media/gst_webrtc_engine.hpp"
#include "platform/media/qt_audio_players.hpp"
#include "platform/media_module.hpp"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT const tav::MediaModuleFunctions* tavelinMediaModule() {
    static const tav::MediaModuleFunctions functions{
        .createWebRtcEngine = [] { return tav::createGstWebRtcEngine(); },
        .createLoopingAudioPlayer = &tav::createQtLoopingAudioPlayer,
        .createSoundClipPlayer = &tav::createQtSoundClipPlayer,
        .hasAudioOutput = &tav::hasQtAudioOutput,
    };
    return &functions;
}
