#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace tav {

// An audio player that repeats one file endlessly at a set volume.
class LoopingAudioPlayer {
public:
    virtual ~LoopingAudioPlayer() = default;
    // Throws when the player refuses the file.
    virtual void load(const QString& path, double volume) = 0;
    virtual void play() = 0;
    // Throws when there is nothing to stop; callers ignore that.
    virtual void stop() = 0;
    // A player that loads elsewhere than in load() reports a refusal later, on the caller's
    // thread, through `refused`; the others refuse by throwing from load().
    virtual void setRefusedHandler(std::function<void()> refused) { (void)refused; }
};

// A short sound played from its start, at full volume, at each play().
class SoundClipPlayer {
public:
    virtual ~SoundClipPlayer() = default;
    // True when the sound is playing (a second call restarts it); false when it cannot play.
    virtual bool play() = 0;
};

// The desktop's players (Qt Multimedia, in the media library, which is loaded with the first
// sound). Both play on a thread of their own, so that an audio output that is missing or slow
// to answer never holds up the caller (see platform/background_sound.hpp): the clip player
// answers false without an output; the looping one reports a refused tone afterwards.
std::unique_ptr<LoopingAudioPlayer> createLoopingAudioPlayer();
std::unique_ptr<SoundClipPlayer> createSoundClipPlayer(const QUrl& source);

} // namespace tav
