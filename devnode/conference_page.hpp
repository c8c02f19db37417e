#pragma once

#include <string>

namespace tav::devnode {

// The conference page of a call room. It captures the local microphone (and camera for a
// video call), reports who is on the room's page through its presence address, and speaks
// the page contract of the desktop client: window.tavelinCall with leave, setMuted,
// setCameraEnabled and switchCamera, and JSON events posted to the "TavelinCall" channel.
std::string conferencePageHtml(const std::string& room, bool video, const std::string& pageToken);

} // namespace tav::devnode
