#pragma once

#include <QString>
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
};

// The desktop's player (Qt Multimedia). Without an audio device it loads and "plays" silently.
std::unique_ptr<LoopingAudioPlayer> createLoopingAudioPlayer();

} // namespace tav
