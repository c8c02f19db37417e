#pragma once

#include <string>
#include <string_view>

namespace tav::devnode {

// The conference page of a call room. It captures the local microphone (and camera for a
// video call), reports its presence, and connects directly to every other page of the room,
// with the offers, answers and candidates relayed by this node (`peerId` is the name the other
// pages know it by). It speaks the page contract of the desktop client: window.tavelinCall with
// leave, setMuted, setCameraEnabled and switchCamera, and JSON events posted to the
// "TavelinCall" channel.
std::string conferencePageHtml(const std::string& room, bool video, const std::string& pageToken,
                               const std::string& peerId);

// The script of that page on its own. Another page can join a room with it: it needs the
// page's "call-config" element (the JSON the conference page carries), a "remote" container,
// a "local" video element and a window.TavelinCall.postMessage(text) that takes the events.
std::string_view conferencePageScript();

} // namespace tav::devnode
