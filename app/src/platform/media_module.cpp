#include "platform/media_module.hpp"

#include "core/errors.hpp"
#include "features/calls/webrtc_engine.hpp"
#include "platform/background_sound.hpp"
#include "platform/beside_library.hpp"
#include "platform/looping_audio_player.hpp"

#include <atomic>
#include <mutex>

namespace tav {

namespace {

QString& moduleFileSetting() {
    static QString file;
    return file;
}

// Sounds load the library on their own thread, calls on the GUI thread.
std::atomic<const MediaModuleFunctions*>& loadedFunctions() {
    static std::atomic<const MediaModuleFunctions*> functions = nullptr;
    return functions;
}

std::mutex& loadingLock() {
    static std::mutex lock;
    return lock;
}

// Loads the media library at its first use by a call.
class LazyWebRtcEngine final : public WebRtcEngine {
public:
    QCoro::Task<std::unique_ptr<PeerConnection>>
    createPeerConnection(PeerConnectionConfiguration configuration) override {
        auto creating = _engine().createPeerConnection(std::move(configuration));
        co_return co_await std::move(creating);
    }
    QCoro::Task<QList<MediaDeviceInfo>> enumerateDevices() override {
        auto listing = _engine().enumerateDevices();
        co_return co_await std::move(listing);
    }
    QCoro::Task<std::shared_ptr<MediaStream>>
    getUserMedia(CaptureConstraints constraints) override {
        auto capturing = _engine().getUserMedia(std::move(constraints));
        co_return co_await std::move(capturing);
    }
    bool setSpeakerphoneOn(bool on) override {
        try {
            return _engine().setSpeakerphoneOn(on);
        } catch (const AppError&) {
            return false;
        }
    }
    QList<MediaDeviceInfo> audioOutputs() override {
        try {
            return _engine().audioOutputs();
        } catch (const AppError&) {
            return {};
        }
    }
    bool setAudioOutput(const QString& deviceId) override {
        try {
            return _engine().setAudioOutput(deviceId);
        } catch (const AppError&) {
            return false;
        }
    }

private:
    WebRtcEngine& _engine() {
        if (!_loaded) {
            _loaded = mediaModule().createWebRtcEngine();
        }
        return *_loaded;
    }

    std::unique_ptr<WebRtcEngine> _loaded;
};

} // namespace

const MediaModuleFunctions& mediaModule() {
    std::atomic<const MediaModuleFunctions*>& functions = loadedFunctions();
    if (const MediaModuleFunctions* loaded = functions.load()) {
        return *loaded;
    }
    const std::lock_guard<std::mutex> loading(loadingLock());
    if (const MediaModuleFunctions* loaded = functions.load()) {
        return *loaded;
    }
    const QString file = mediaModuleFile();
    const auto entry = reinterpret_cast<MediaModuleEntry>(loadOnDemandLibrary(
        file, kMediaModuleSymbol,
        {QStringLiteral("找不到媒体组件 %1"), QStringLiteral("无法加载媒体组件：%1"),
         QStringLiteral("媒体组件不完整：%1")}));
    const MediaModuleFunctions* offered = entry ? entry() : nullptr;
    if (!offered || !offered->createWebRtcEngine || !offered->createLoopingAudioPlayer ||
        !offered->createSoundClipPlayer || !offered->hasAudioOutput) {
        throw StateError(QStringLiteral("媒体组件不完整：%1").arg(file));
    }
    functions = offered;
    return *offered;
}

bool mediaModuleLoaded() {
    return loadedFunctions() != nullptr;
}

QString mediaModuleFile() {
    return moduleFileSetting().isEmpty()
               ? besideApplicationLibrary(QStringLiteral("libTavelinMedia.so"))
               : moduleFileSetting();
}

void setMediaModuleFile(const QString& file) {
    moduleFileSetting() = file;
}

std::unique_ptr<WebRtcEngine> createWebRtcEngine() {
    return std::make_unique<LazyWebRtcEngine>();
}

// The library is loaded, and the tone's player made, on the tone's own thread at its first
// load: a missing or slow audio output holds up only that thread.
std::unique_ptr<LoopingAudioPlayer> createLoopingAudioPlayer() {
    return createBackgroundLoopingAudioPlayer(
        [] { return mediaModule().createLoopingAudioPlayer(); });
}

// The library is loaded, and the output looked for, on the sound's own thread at its first
// play. A library that is missing or does not load leaves the sound silent.
std::unique_ptr<SoundClipPlayer> createSoundClipPlayer(const QUrl& source) {
    return createBackgroundSoundClipPlayer(
        [] { return mediaModule().hasAudioOutput(); },
        [source] { return mediaModule().createSoundClipPlayer(source); });
}

} // namespace tav
