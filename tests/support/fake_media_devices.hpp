#pragma once

// Cameras and microphones for machines that have none. The devices are served by a small
// GStreamer device provider, so the real listing code (the device monitor) finds them; every
// other provider is hidden while the fake one is in use. Microphones play a 440 Hz tone,
// cameras a moving test picture.

#include <QList>
#include <QString>

namespace tav::test {

struct FakeMediaDevice {
    QString kind; // "audioinput", "videoinput" or "audiooutput"
    QString label;
};

// From now on the device monitor lists exactly these devices.
void useFakeMediaDevices(QList<FakeMediaDevice> devices);

// Source elements made from the fake devices that still exist: zero once every capture
// has been released.
int liveFakeDeviceElements();

} // namespace tav::test
