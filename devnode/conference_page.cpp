#include "conference_page.hpp"

#include <nlohmann/json.hpp>

namespace tav::devnode {

namespace {

// Events: "local-media-ready", "joined", "participants" {count}, "muted" {value},
// "camera" {value}, "camera-unavailable", "camera-switched", "media-error" {message},
// "disconnected" {message}.
constexpr const char* kScript = R"js(
(function () {
  'use strict';
  var config = JSON.parse(document.getElementById('call-config').textContent);
  var presenceInterval = 3000;
  var stream = null;
  var muted = false;
  var left = false;
  var joined = false;
  var timer = null;
  var videoDevice = null;
  var lastCount = 0;

  function post(event) {
    var channel = window.TavelinCall;
    if (channel && typeof channel.postMessage === 'function') {
      channel.postMessage(JSON.stringify(event));
    }
  }

  function presence(method) {
    return fetch(config.presence, {
      method: method,
      headers: { 'X-Call-Page-Token': config.token },
      cache: 'no-store',
      keepalive: method === 'DELETE'
    });
  }

  function report() {
    if (left) {
      return;
    }
    presence('POST').then(function (response) {
      if (left) {
        return null;
      }
      if (response.status === 404 || response.status === 410 || response.status === 403) {
        stop();
        post({ type: 'disconnected', message: '通话已结束' });
        return null;
      }
      return response.ok ? response.json() : null;
    }).then(function (body) {
      if (!body || left || typeof body.count !== 'number') {
        return;
      }
      if (!joined) {
        joined = true;
        post({ type: 'joined' });
      }
      if (body.count !== lastCount) {
        lastCount = body.count;
        post({ type: 'participants', count: body.count });
      }
    }).catch(function () {
      // A lost report is repeated by the next tick.
    });
  }

  function show() {
    var view = document.getElementById('local');
    view.srcObject = stream;
    view.hidden = !config.video || stream.getVideoTracks().length === 0;
  }

  function videoTrack() {
    return stream ? stream.getVideoTracks()[0] || null : null;
  }

  function stop() {
    left = true;
    if (timer !== null) {
      clearInterval(timer);
      timer = null;
    }
    if (stream) {
      stream.getTracks().forEach(function (track) { track.stop(); });
    }
  }

  function start() {
    var constraints = { audio: true, video: config.video ? { facingMode: 'user' } : false };
    navigator.mediaDevices.getUserMedia(constraints).catch(function (error) {
      if (!config.video) {
        throw error;
      }
      // A voice-capable call goes on without a camera.
      post({ type: 'camera-unavailable' });
      return navigator.mediaDevices.getUserMedia({ audio: true, video: false });
    }).then(function (captured) {
      if (left) {
        captured.getTracks().forEach(function (track) { track.stop(); });
        return;
      }
      stream = captured;
      var track = videoTrack();
      videoDevice = track && track.getSettings ? track.getSettings().deviceId || null : null;
      show();
      post({ type: 'local-media-ready' });
      report();
      timer = setInterval(report, presenceInterval);
    }).catch(function (error) {
      post({ type: 'media-error', message: '无法打开麦克风：' + (error && error.name || error) });
    });
  }

  window.tavelinCall = {
    leave: function () {
      if (left) {
        return;
      }
      stop();
      presence('DELETE').catch(function () {});
    },
    setMuted: function (value) {
      muted = value === true;
      if (stream) {
        stream.getAudioTracks().forEach(function (track) { track.enabled = !muted; });
      }
      post({ type: 'muted', value: muted });
    },
    setCameraEnabled: function (value) {
      var track = videoTrack();
      if (!track) {
        post({ type: 'camera-unavailable' });
        return;
      }
      track.enabled = value === true;
      post({ type: 'camera', value: track.enabled });
    },
    switchCamera: function () {
      return navigator.mediaDevices.enumerateDevices().then(function (devices) {
        var cameras = devices.filter(function (device) { return device.kind === 'videoinput'; });
        if (!stream || cameras.length < 2) {
          return;
        }
        var index = cameras.findIndex(function (device) { return device.deviceId === videoDevice; });
        var next = cameras[(index + 1) % cameras.length];
        return navigator.mediaDevices.getUserMedia({
          video: { deviceId: { exact: next.deviceId } }
        }).then(function (captured) {
          var old = videoTrack();
          var fresh = captured.getVideoTracks()[0];
          if (old) {
            fresh.enabled = old.enabled;
            stream.removeTrack(old);
            old.stop();
          }
          stream.addTrack(fresh);
          videoDevice = next.deviceId;
          show();
          post({ type: 'camera-switched' });
        });
      }).catch(function () {
        post({ type: 'camera-unavailable' });
      });
    }
  };

  window.addEventListener('pagehide', function () { window.tavelinCall.leave(); });
  start();
})();
)js";

} // namespace

std::string conferencePageHtml(const std::string& room, bool video, const std::string& pageToken) {
    nlohmann::ordered_json config{{"room", room},
                                  {"video", video},
                                  {"presence", "/v1/calls/media/" + room + "/presence"},
                                  {"token", pageToken}};
    // "<" never appears inside the data block, so its text cannot end the element.
    std::string configText = config.dump();
    std::string escaped;
    for (const char c : configText) {
        if (c == '<') {
            escaped += "\\u003c";
        } else {
            escaped += c;
        }
    }
    std::string html = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>Tavelin通话</title>\n<style>\n"
                       "html, body { margin: 0; height: 100%; background: #101418; }\n"
                       "video { width: 100%; height: 100%; object-fit: cover; }\n"
                       "</style>\n</head>\n<body>\n"
                       "<video id=\"local\" autoplay playsinline muted hidden></video>\n"
                       "<script type=\"application/json\" id=\"call-config\">";
    html += escaped;
    html += "</script>\n<script>";
    html += kScript;
    html += "</script>\n</body>\n</html>\n";
    return html;
}

} // namespace tav::devnode
