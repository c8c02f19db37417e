#pragma once

// The computer's cameras, microphones and loudspeakers as calls see them. The desktop
// implementation asks GStreamer's device monitor, so whatever device providers are installed
// (PulseAudio, PipeWire, Video4Linux, or a test's own) are listed the same way.

#include "features/calls/webrtc_engine.hpp"

#include <QHash>
#include <QList>
#include <QString>

typedef struct _GstElement GstElement;
typedef struct _GstDevice GstDevice;

namespace tav {

class MediaDevices {
public:
    virtual ~MediaDevices() = default;
    // Every device now present: kind "audioinput", "audiooutput" or "videoinput", the label
    // the platform reports, and an identifier that stays the same while the device does.
    virtual QList<MediaDeviceInfo> devices() = 0;
    // A new, floating source element that captures from the device; null when the device is
    // gone or cannot capture.
    virtual GstElement* createSource(const QString& deviceId) = 0;
};

// The devices of GStreamer's device monitor. Initialises GStreamer when needed.
class GstMediaDevices final : public MediaDevices {
public:
    GstMediaDevices();
    ~GstMediaDevices() override;
    GstMediaDevices(const GstMediaDevices&) = delete;
    GstMediaDevices& operator=(const GstMediaDevices&) = delete;

    QList<MediaDeviceInfo> devices() override;
    GstElement* createSource(const QString& deviceId) override;

private:
    void forget();

    // The devices of the last listing, by identifier; each holds a reference.
    QHash<QString, GstDevice*> _devices;
};

} // namespace tav
