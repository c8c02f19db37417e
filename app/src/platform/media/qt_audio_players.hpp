#pragma once

// The players of the media library, on Qt Multimedia.

#include "platform/looping_audio_player.hpp"

namespace tav {

std::unique_ptr<LoopingAudioPlayer> createQtLoopingAudioPlayer();
std::unique_ptr<SoundClipPlayer> createQtSoundClipPlayer(const QUrl& source);
bool hasQtAudioOutput();

} // namespace tav
