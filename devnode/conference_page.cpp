/*
 * Produces the complete web page of a call: markup, styles, a JSON data block with the call's
 * settings, and the script that runs the call. In the browser the script parses that block and
 * polls the presence path. The first good answer starts the capture of microphone and camera, and
 * once there is a stream, polls also deliver the signals that set up the peer connections. State
 * goes out to the application through window.TavelinCall.postMessage, and commands come in through
 * window.tavelinCall, two objects that differ in the case of one letter.
 */
#include "conference_page.hpp"

#include <nlohmann/json.hpp>

namespace tav::devnode {

namespace {

// Joins the room's conference: reports presence (which also brings the other pages present and
// the signals waiting for this one), captures what the machine has of the microphone (and
// camera), and keeps one peer connection to every other page, offered by the page with the
// smaller name. Without a microphone the page joins to listen only; without a camera a video
// call goes on with the voice.
// Events: "joined", "participants" {count}, "local-media-ready", "muted" {value},
// "camera" {value}, "camera-unavailable" {message}, "microphone-unavailable" {message},
// "camera-switched", "media-error" {message}, "disconnected" {message}, and "audio-output"
// {value, message} after setAudioOutput(name): whether the others are now heard on the output
// of that name. Messages are in the words the client shows, never a browser's exception name.
constexpr const char* kScript = R"js(
(function () {
  'use strict';
  var config = JSON.parse(document.getElementById('call-config').textContent);
  var pollInterval = 800;
  var maxFailedPolls = 20;
  var stream = null;
  var capturing = false;
  var muted = false;
  var left = false;
  var joined = false;
  var timer = null;
  var polling = false;
  var failedPolls = 0;
  var after = 0;
  var lastCount = 0;
  var videoDevice = null;
  // The output the others are heard on ('' is the default one).
  var outputDevice = '';
  var present = [];
  var peers = {};

  function post(event) {
    var channel = window.TavelinCall;
    if (channel && typeof channel.postMessage === 'function') {
      channel.postMessage(JSON.stringify(event));
    }
  }

  function request(path, method, body) {
    var headers = { 'X-Call-Page-Token': config.token };
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
    }
    return fetch(path, {
      method: method,
      headers: headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: 'no-store',
      keepalive: method === 'DELETE'
    });
  }

  function videoTrack() {
    return stream ? stream.getVideoTracks()[0] || null : null;
  }

  function layout() {
    var remote = document.getElementById('remote');
    document.body.classList.toggle('alone', remote.children.length === 0);
  }

  function showLocal() {
    var view = document.getElementById('local');
    view.srcObject = stream;
    view.hidden = !config.video || stream.getVideoTracks().length === 0;
  }

  // ---- Connections to the other pages: the page with the smaller name offers. ----

  function send(to, type, data) {
    return request(config.signals, 'POST', { to: to, type: type, data: data }).catch(function () {
      // The next poll shows whether the other page is still there.
    });
  }

  function closePeer(id) {
    var peer = peers[id];
    if (!peer) {
      return;
    }
    delete peers[id];
    peer.pc.onicecandidate = null;
    peer.pc.ontrack = null;
    peer.pc.onconnectionstatechange = null;
    peer.pc.close();
    if (peer.element && peer.element.parentNode) {
      peer.element.srcObject = null;
      peer.element.parentNode.removeChild(peer.element);
    }
    layout();
  }

  function createPeer(id, offering) {
    var pc = new RTCPeerConnection({ iceServers: [] });
    var peer = { pc: pc, element: null, chain: Promise.resolve() };
    peers[id] = peer;
    stream.getTracks().forEach(function (track) { pc.addTrack(track, stream); });
    if (offering) {
      // What this page cannot send it still receives: the offer carries those kinds too.
      if (stream.getAudioTracks().length === 0) {
        pc.addTransceiver('audio', { direction: 'recvonly' });
      }
      if (config.video && stream.getVideoTracks().length === 0) {
        pc.addTransceiver('video', { direction: 'recvonly' });
      }
    }
    pc.onicecandidate = function (event) {
      if (event.candidate) {
        send(id, 'candidate', event.candidate.toJSON());
      }
    };
    pc.ontrack = function (event) {
      if (!peer.element) {
        peer.element = document.createElement(config.video ? 'video' : 'audio');
        peer.element.autoplay = true;
        peer.element.setAttribute('playsinline', '');
        peer.element.dataset.peer = id;
        if (outputDevice && peer.element.setSinkId) {
          peer.element.setSinkId(outputDevice).catch(function () {});
        }
        document.getElementById('remote').appendChild(peer.element);
        layout();
      }
      peer.element.srcObject = event.streams[0] || new MediaStream([event.track]);
    };
    pc.onconnectionstatechange = function () {
      // A broken connection is dropped; the next poll builds it again while both are present.
      if (pc.connectionState === 'failed' && peers[id] === peer) {
        closePeer(id);
      }
    };
    return peer;
  }

  function offer(id) {
    var peer = createPeer(id, true);
    peer.chain = peer.chain.then(function () {
      return peer.pc.createOffer();
    }).then(function (description) {
      return peer.pc.setLocalDescription(description);
    }).then(function () {
      return send(id, 'offer', peer.pc.localDescription.toJSON());
    }).catch(function () {
      closePeer(id);
    });
  }

  function receive(signal) {
    var id = signal.from;
    var peer = peers[id];
    if (signal.type === 'offer') {
      closePeer(id);
      peer = createPeer(id, false);
      peer.chain = peer.chain.then(function () {
        return peer.pc.setRemoteDescription(signal.data);
      }).then(function () {
        return peer.pc.createAnswer();
      }).then(function (description) {
        return peer.pc.setLocalDescription(description);
      }).then(function () {
        return send(id, 'answer', peer.pc.localDescription.toJSON());
      });
    } else if (peer && signal.type === 'answer') {
      peer.chain = peer.chain.then(function () {
        return peer.pc.setRemoteDescription(signal.data);
      });
    } else if (peer && signal.type === 'candidate') {
      peer.chain = peer.chain.then(function () {
        return peer.pc.addIceCandidate(signal.data);
      });
    }
    if (peer) {
      peer.chain = peer.chain.catch(function () {});
    }
  }

  function connect() {
    Object.keys(peers).forEach(function (id) {
      if (present.indexOf(id) < 0) {
        closePeer(id);
      }
    });
    present.forEach(function (id) {
      if (!peers[id] && config.self < id) {
        offer(id);
      }
    });
  }

  // ---- Presence and signals ----

  function poll() {
    if (left || polling) {
      return;
    }
    polling = true;
    // Signals stay at the node until this page has its media to answer with.
    request(config.presence + '?after=' + after, 'POST').then(function (response) {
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
      polling = false;
      if (!body || left || typeof body.count !== 'number') {
        return;
      }
      failedPolls = 0;
      if (!joined) {
        joined = true;
        post({ type: 'joined' });
        capture();
      }
      if (body.count !== lastCount) {
        lastCount = body.count;
        post({ type: 'participants', count: body.count });
      }
      present = Array.isArray(body.peers) ? body.peers : [];
      if (!stream) {
        return;
      }
      (body.signals || []).forEach(function (signal) {
        after = Math.max(after, signal.seq);
        receive(signal);
      });
      connect();
    }).catch(function () {
      polling = false;
      failedPolls += 1;
      if (failedPolls === maxFailedPolls && !left) {
        stop();
        post({ type: 'disconnected', message: '通话连接已断开' });
      }
    });
  }

  function stop() {
    left = true;
    if (timer !== null) {
      clearInterval(timer);
      timer = null;
    }
    Object.keys(peers).forEach(closePeer);
    if (stream) {
      stream.getTracks().forEach(function (track) { track.stop(); });
    }
  }

  // Why a device did not open, in the client's words.
  function deviceError(kind, error) {
    var name = error && error.name || '';
    var microphone = kind === 'audio';
    if (name === 'NotFoundError' || name === 'DevicesNotFoundError' ||
        name === 'OverconstrainedError' || name === 'ConstraintNotSatisfiedError') {
      return microphone ? '没有找到麦克风' : '没有找到摄像头';
    }
    if (name === 'NotReadableError' || name === 'TrackStartError' || name === 'AbortError') {
      return microphone ? '麦克风被其他程序占用' : '摄像头被其他程序占用';
    }
    if (name === 'NotAllowedError' || name === 'PermissionDeniedError' ||
        name === 'SecurityError') {
      return microphone ? '没有使用麦克风的权限' : '没有使用摄像头的权限';
    }
    return microphone ? '无法打开麦克风' : '无法打开摄像头';
  }

  function open(constraints) {
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      return Promise.reject({ name: 'NotFoundError' });
    }
    return navigator.mediaDevices.getUserMedia(constraints);
  }

  // Opens one kind of device on its own: its track, or why it did not open.
  function openKind(kind) {
    var constraints = kind === 'audio' ? { audio: true, video: false }
                                       : { audio: false, video: { facingMode: 'user' } };
    return open(constraints).then(function (captured) {
      return { tracks: captured.getTracks(), error: null };
    }, function (error) {
      return { tracks: [], error: error };
    });
  }

  // Captures what exists: both at once first (one request), and when that fails each kind on
  // its own, so that a missing microphone leaves the camera and a missing camera the voice.
  function capture() {
    if (capturing) {
      return;
    }
    capturing = true;
    var errors = { audio: null, video: null };
    open({ audio: true, video: config.video ? { facingMode: 'user' } : false }).then(function (captured) {
      return captured.getTracks();
    }, function () {
      var kinds = config.video ? ['audio', 'video'] : ['audio'];
      return Promise.all(kinds.map(openKind)).then(function (results) {
        var tracks = [];
        results.forEach(function (result, index) {
          errors[kinds[index]] = result.error;
          tracks = tracks.concat(result.tracks);
        });
        return tracks;
      });
    }).then(function (tracks) {
      if (left) {
        tracks.forEach(function (track) { track.stop(); });
        return;
      }
      stream = new MediaStream(tracks);
      stream.getAudioTracks().forEach(function (track) { track.enabled = !muted; });
      var track = videoTrack();
      videoDevice = track && track.getSettings ? track.getSettings().deviceId || null : null;
      showLocal();
      if (stream.getAudioTracks().length === 0) {
        // Joined to listen: the others are heard, this side is not.
        post({ type: 'microphone-unavailable', message: deviceError('audio', errors.audio) });
      }
      if (config.video && !track) {
        post({ type: 'camera-unavailable', message: deviceError('video', errors.video) });
      }
      post({ type: 'local-media-ready' });
      poll();
    }).catch(function () {
      post({ type: 'media-error', message: '无法打开通话媒体' });
    });
  }

  window.tavelinCall = {
    leave: function () {
      if (left) {
        return;
      }
      stop();
      request(config.presence, 'DELETE').catch(function () {});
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
      document.getElementById('local').classList.toggle('off', !track.enabled);
      post({ type: 'camera', value: track.enabled });
    },
    // Plays the others on the output whose name (as the system shows it) is `name`; an empty
    // name is the default output.
    setAudioOutput: function (name) {
      var wanted = typeof name === 'string' ? name : '';
      var elements = Array.prototype.slice.call(document.querySelectorAll('#remote > *'));
      var found = wanted === '' ? Promise.resolve('') :
        navigator.mediaDevices.enumerateDevices().then(function (devices) {
          var match = devices.filter(function (device) {
            return device.kind === 'audiooutput' && device.label === wanted;
          })[0];
          if (!match) {
            throw new Error('unknown output');
          }
          return match.deviceId;
        });
      return found.then(function (deviceId) {
        return Promise.all(elements.map(function (element) {
          return element.setSinkId ? element.setSinkId(deviceId) : Promise.resolve();
        })).then(function () {
          outputDevice = deviceId;
          post({ type: 'audio-output', value: true, message: wanted });
        });
      }).catch(function () {
        post({ type: 'audio-output', value: false, message: '这个输出设备不能播放通话声音' });
      });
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
          Object.keys(peers).forEach(function (id) {
            peers[id].pc.getSenders().forEach(function (sender) {
              if (sender.track && sender.track.kind === 'video') {
                sender.replaceTrack(fresh);
              }
            });
          });
          videoDevice = next.deviceId;
          showLocal();
          post({ type: 'camera-switched' });
        });
      }).catch(function () {
        post({ type: 'camera-unavailable' });
      });
    }
  };

  window.addEventListener('pagehide', function () { window.tavelinCall.leave(); });
  layout();
  poll();
  timer = setInterval(poll, pollInterval);
})();
)js";

} // namespace

// The script's poll loop runs every 800 ms with one request at a time; a tick during a slow
// request is skipped. The variable `after` acknowledges signals: once those with seq 4 and 5 are
// handled, the next poll asks for ?after=5. It must not advance before the stream exists, since
// createPeer reads the stream's tracks. Twenty rejected requests without a good answer between
// them end the call, about 15 seconds when each fails at once. An error status other than 403, 404
// or 410 neither counts as a failure nor resets the count.
std::string_view conferencePageScript() {
    // The view points into a string literal, so it stays valid for the whole run and the caller
    // frees nothing. It is the same text that conferencePageHtml embeds.
    return kScript;
}

// The room goes into both paths as it stands, so it has to be a name that needs no URL escaping,
// such as "tavelin-" followed by hex digits. The peerId must differ between the pages of a room
// and match the ids the node lists as peers, because the script compares them as strings to decide
// who offers: of "a1" and "b2", "a1" sends the offer and "b2" waits for it. The pageToken
// accompanies each request of the script in the X-Call-Page-Token header.
std::string conferencePageHtml(const std::string& room, bool video, const std::string& pageToken,
                               const std::string& peerId) {
    // The script reads these keys by name, so a key renamed here has to be renamed there too; a
    // missing one becomes undefined in JavaScript and shows up as a wrong request path or header
    // rather than as an error at load. The later dump() throws when a string is not valid UTF-8.
    nlohmann::ordered_json config{{"room", room},
                                  {"video", video},
                                  {"presence", "/v1/calls/media/" + room + "/presence"},
                                  {"signals", "/v1/calls/media/" + room + "/signals"},
                                  {"token", pageToken},
                                  {"self", peerId}};
    // "<" never appears inside the data block, so its text cannot end the element.
    std::string configText = config.dump();
    std::string escaped;
    for (const char c : configText) {
        if (c == '<') {
            // The doubled backslash puts a single one into the page, so the output is the six
            // characters of a JSON escape.
            escaped += "\\u003c";
        } else {
            escaped += c;
        }
    }
    // The ids remote, local and call-config and the classes alone and off are shared with the
    // script. The body starts as "alone", which lets the own picture fill the window; layout()
    // removes the class when the first remote element arrives, and the picture shrinks into the
    // corner. Its mirroring is styling, so the others receive the camera image unmirrored, and its
    // muted attribute keeps the own voice from being played back. In a window 1000 pixels wide the
    // grid fits at most four columns of 220, and two remote videos share the width equally.
    std::string html = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>Tavelin通话</title>\n<style>\n"
                       "html, body { margin: 0; height: 100%; overflow: hidden;"
                       " background: #101418; }\n"
                       "#remote { position: absolute; inset: 0; display: grid; gap: 4px;"
                       " grid-template-columns: repeat(auto-fit, minmax(220px, 1fr)); }\n"
                       "#remote video { width: 100%; height: 100%; min-height: 0;"
                       " object-fit: cover; background: #000; }\n"
                       "#remote audio { display: none; }\n"
                       "#local { position: absolute; right: 12px; bottom: 12px; width: 30%;"
                       " max-width: 220px; border-radius: 12px; z-index: 2; object-fit: cover;"
                       " transform: scaleX(-1); box-shadow: 0 2px 12px rgba(0, 0, 0, 0.5); }\n"
                       "body.alone #local { inset: 0; width: 100%; height: 100%; max-width: none;"
                       " border-radius: 0; box-shadow: none; }\n"
                       "#local.off { visibility: hidden; }\n"
                       "</style>\n</head>\n<body class=\"alone\">\n"
                       "<div id=\"remote\"></div>\n"
                       "<video id=\"local\" autoplay playsinline muted hidden></video>\n"
                       "<script type=\"application/json\" id=\"call-config\">";
    // The JSON type makes the browser keep this element as data instead of running it; the script
    // later reads it through textContent, which does not decode HTML entities. That is why the
    // escaping above is JSON's and not "&lt;".
    html += escaped;
    // The script must come after the data block and the two media elements, because it looks up
    // call-config and remote as soon as it runs. Capture happens once per page. If the joint
    // request fails, each device is tried alone, so a video call without a microphone posts
    // "microphone-unavailable" and then still "local-media-ready". A mute set before the capture
    // ends is applied to the new tracks, and tracks that arrive after leaving are stopped, which
    // releases the devices. Finishing calls poll() directly, so that waiting signals are not held
    // up until the next tick.
    html += "</script>\n<script>";
    // The text goes in unescaped, so it must not contain "</script", not even in a string or a
    // comment, or the element would end there. Its steps for one peer are queued on peer.chain,
    // because addIceCandidate fails until the remote description is set and candidates can arrive
    // right behind their offer. In receive() a failed step is swallowed so that later ones still
    // run. A failed offer closes the peer instead, and connect() then offers again on a later
    // poll. A new offer from a known peer replaces its old connection.
    html += kScript;
    // Closing or leaving the page runs leave() through pagehide. Its DELETE is sent with
    // keepalive, which lets the request outlive the page. The flag `left` is final: after stop()
    // no poll starts, and leave() does nothing, so a call that the node has already ended sends no
    // DELETE.
    html += "</script>\n</body>\n</html>\n";
    // While the page lives, switchCamera steps through the cameras and wraps round: with two,
    // index 1 leads to (1 + 1) % 2 = 0, and an unknown current camera (-1) also leads to 0. The
    // new track takes over the enabled state, so a camera switched off stays off, and replaceTrack
    // swaps it into each connection without a new offer. An audio output is remembered after the
    // present elements have accepted it, and peers that join later start on it.
    return html;
}

} // namespace tav::devnode
