#include "platform/media_module.hpp"

#include "core/errors.hpp"
#include "features/calls/webrtc_engine.hpp"
#include "platform/beside_library.hpp"
#include "platform/looping_audio_player.hpp"

namespace tav {

namespace {

QString& moduleFileSetting() {
    static QString file;
    return file;
}

const MediaModuleFunctions*& loadedFunctions() {
    static const MediaModuleFunctions* functions = nullptr;
    return functions;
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

private:
    WebRtcEngine& _engine() {
        if (!_loaded) {
            _loaded = mediaModule().createWebRtcEngine();
        }
        return *_loaded;
    }

    std::unique_ptr<WebRtcEngine> _loaded;
};

// Loads the media library when the first tone is loaded.
class LazyLoopingAudioPlayer final : public LoopingAudioPlayer {
public:
    void load(const QString& path, double volume) override {
        if (!_loaded) {
            _loaded = mediaModule().createLoopingAudioPlayer();
        }
        _loaded->load(path, volume);
    }
    void play() override {
        if (_loaded) {
            _loaded->play();
        }
    }
    void stop() override {
        if (!_loaded) {
            throw StateError(QStringLiteral("没有可停止的铃声"));
        }
        _loaded->stop();
    }

private:
    std::unique_ptr<LoopingAudioPlayer> _loaded;
};

// Loads the media library when the sound is first played.
class LazySoundClipPlayer final : public SoundClipPlayer {
public:
    explicit LazySoundClipPlayer(QUrl source) : _source(std::move(source)) {}

    bool play() override {
        if (!_loaded) {
            try {
                _loaded = mediaModule().createSoundClipPlayer(_source);
            } catch (const AppError&) {
                return false;
            }
        }
        return _loaded->play();
    }

private:
    QUrl _source;
    std::unique_ptr<SoundClipPlayer> _loaded;
};

} // namespace

const MediaModuleFunctions& mediaModule() {
    const MediaModuleFunctions*& functions = loadedFunctions();
    if (functions) {
        return *functions;
    }
    const QString file = mediaModuleFile();
    const auto entry = reinterpret_cast<MediaModuleEntry>(loadOnDemandLibrary(
        file, kMediaModuleSymbol,
        {QStringLiteral("找不到媒体组件 %1"), QStringLiteral("无法加载媒体组件：%1"),
         QStringLiteral("媒体组件不完整：%1")}));
    const MediaModuleFunctions* offered = entry ? entry() : nullptr;
    if (!offered || !offered->createWebRtcEngine || !offered->createLoopingAudioPlayer ||
        !offered->createSoundClipPlayer) {
        throw StateError(QStringLiteral("媒体组件不完整：%1").arg(file));
    }
    functions = offered;
    return *functions;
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

std::unique_ptr<LoopingAudioPlayer> createLoopingAudioPlayer() {
    return std::make_unique<LazyLoopingAudioPlayer>();
}

std::unique_ptr<SoundClipPlayer> createSoundClipPlayer(const QUrl& source) {
    return std::make_unique<LazySoundClipPlayer>(source);
}

} // namespace tav
