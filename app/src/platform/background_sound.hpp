#pragma once

#include "platform/looping_audio_player.hpp"

#include <functional>
#include <memory>

namespace tav {

// A clip player whose work is done on a thread of its own: an audio library that waits for
// a device that does not answer (or, without one, for its time-outs) never holds up the
// caller. play() never waits; it answers from what the sound thread last learned.
//
// `outputExists` and `create` run on the sound thread. The first play() only prepares: it
// answers false and plays nothing, so that the caller's own fallback is the one sound the
// user hears. Without an output (or when `create` fails) every play() answers false at
// once; the output is looked for again at most once a minute. With one, each play() restarts
// the clip there and answers whether the last start succeeded; plays that come while the
// sound thread is still busy are taken together into one.
std::unique_ptr<SoundClipPlayer>
createBackgroundSoundClipPlayer(std::function<bool()> outputExists,
                                std::function<std::unique_ptr<SoundClipPlayer>()> create);

// A looping player whose work is done on a thread of its own, in the order the calls came:
// load(), play() and stop() never wait. `create` runs on the sound thread at the first load.
// A player that cannot be made or refuses the file is reported to the refused handler (on the
// application's thread, after the call returned); from then on load() throws at once.
std::unique_ptr<LoopingAudioPlayer>
createBackgroundLoopingAudioPlayer(std::function<std::unique_ptr<LoopingAudioPlayer>()> create);

} // namespace tav
