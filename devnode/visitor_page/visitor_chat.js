// The web visitor's side of a share-link chat. The visitor gets an id and a secp256k1 key
// pair that stay in this browser; texts and files are sealed with the direct-chat key between
// "visitor:" + id and the account (ECDH on secp256k1, SHA-256 over both ids and the whole
// shared point, AES-256-GCM), so the node only ever holds ciphertext.
//
// The node is not trusted with the account's key: the link's handle begins with the
// account's EIP-55 address, the one part of the address bar the node cannot change, and the
// page seals only for a key whose address is that one. Texts of the other side that are not
// sealed are shown apart, as what the node may have written.
(function () {
  'use strict';

  var PREFIX = 'TAVELIN-WEB-ENC-V1\n';
  var ATTACHMENT_PREFIX = '[[TAVELIN_ATTACHMENT:';
  var MARKER_SUFFIX = ']]';
  var CALL_PREFIX = 'TAVELIN-EXTERNAL-CALL-V1\n';
  var FILE_AD = 'TAVELIN-CHAT-ATTACHMENT-V2';
  var POLL_MS = 2000;
  var MAX_FILE_BYTES = 10 * 1024 * 1024;
  var FAILED = '[加密消息无法解密]';
  var UNSEALED = '未加密的消息，可能不是对方发送的';
  var UNVERIFIED = '无法验证对方身份，请确认链接是否正确';
  // Files go up under this name; the real one travels inside the sealed marker.
  var UPLOAD_NAME = 'payload.bin';

  var encoder = new TextEncoder();
  var decoder = new TextDecoder('utf-8', { fatal: true });
  var handle = decodeURIComponent(location.pathname.replace(/^\//, ''));
  var storageKey = 'tavelin-visitor:' + handle;

  var state = {
    account: null,
    session: null,   // {conversationId, token, visitorId, privateKey (hex)}
    publicKey: null, // Uint8Array(65)
    pairKey: null,   // CryptoKey
    shown: '',       // ids of the messages on screen, to redraw only on change
    sending: false
  };

  var el = {
    name: document.getElementById('account-name'),
    avatar: document.getElementById('avatar'),
    messages: document.getElementById('messages'),
    status: document.getElementById('status'),
    form: document.getElementById('composer'),
    text: document.getElementById('text'),
    send: document.getElementById('send'),
    file: document.getElementById('file'),
    fileLabel: document.querySelector('label[for="file"]'),
    resume: document.getElementById('resume'),
    resumeRetry: document.getElementById('resume-retry'),
    resumeNew: document.getElementById('resume-new')
  };

  // ---- Encoding ----

  function toBase64Url(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i++) {
      text += String.fromCharCode(bytes[i]);
    }
    return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  // Either alphabet, padding optional.
  function fromBase64(text) {
    var standard = String(text).replace(/-/g, '+').replace(/_/g, '/').replace(/=+$/, '');
    while (standard.length % 4 !== 0) {
      standard += '=';
    }
    var raw = atob(standard);
    var bytes = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; i++) {
      bytes[i] = raw.charCodeAt(i);
    }
    return bytes;
  }

  function toHex(bytes) {
    return Array.prototype.map.call(bytes, function (b) {
      return ('0' + b.toString(16)).slice(-2);
    }).join('');
  }

  function fromHex(text) {
    var bytes = new Uint8Array(text.length / 2);
    for (var i = 0; i < bytes.length; i++) {
      bytes[i] = parseInt(text.substr(i * 2, 2), 16);
    }
    return bytes;
  }

  function concat(a, b) {
    var out = new Uint8Array(a.length + b.length);
    out.set(a, 0);
    out.set(b, a.length);
    return out;
  }

  function randomBytes(n) {
    var bytes = new Uint8Array(n);
    crypto.getRandomValues(bytes);
    return bytes;
  }

  // ---- The account's identity ----

  // "0x" and the last 20 bytes of Keccak-256 over the 64 bytes of the point, in EIP-55 case:
  // a letter is upper case where the same nibble of Keccak-256 over the lower-case digits is
  // 8 or more.
  function checksumAddress(publicKey) {
    var digits = toHex(TavelinCurve.keccak256(publicKey.subarray(1)).subarray(12));
    var hash = toHex(TavelinCurve.keccak256(encoder.encode(digits)));
    var out = '0x';
    for (var i = 0; i < digits.length; i++) {
      out += parseInt(hash[i], 16) >= 8 ? digits[i].toUpperCase() : digits[i];
    }
    return out;
  }

  // The account as the node describes it, once its key is known to be the one of the link's
  // address; an error with UNVERIFIED otherwise.
  function verifiedAccount(account) {
    var match = /^(0x[0-9a-fA-F]{40})-/.exec(handle);
    var key = null;
    try {
      key = fromBase64(account.root_public_key);
    } catch (e) {
      key = null;
    }
    if (!match || !key || !TavelinCurve.isValidPublicKey(key) ||
        typeof account.account_id !== 'string') {
      throw new Error(UNVERIFIED);
    }
    var address = checksumAddress(key);
    if (address !== match[1] || account.account_id !== address.toLowerCase()) {
      throw new Error(UNVERIFIED);
    }
    return {
      account_id: account.account_id,
      display_name: typeof account.display_name === 'string' ? account.display_name : '',
      publicKey: key
    };
  }

  // ---- Sealing ----

  function visitorPeerId() {
    return 'visitor:' + state.session.visitorId;
  }

  // SHA-256 of "TAVELIN-DIRECT-CHAT-V2|" + both ids in code-unit order + "|" + the point.
  function derivePairKey() {
    var point = TavelinCurve.sharedPoint(fromHex(state.session.privateKey), state.account.publicKey);
    var ids = [state.account.account_id, visitorPeerId()].sort();
    var material = concat(encoder.encode('TAVELIN-DIRECT-CHAT-V2|' + ids[0] + '|' + ids[1] + '|'), point);
    return crypto.subtle.digest('SHA-256', material).then(function (digest) {
      return crypto.subtle.importKey('raw', digest, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
    });
  }

  function sealBytes(plain, additionalData) {
    var nonce = randomBytes(12);
    var params = { name: 'AES-GCM', iv: nonce, tagLength: 128 };
    if (additionalData) {
      params.additionalData = additionalData;
    }
    return crypto.subtle.encrypt(params, state.pairKey, plain).then(function (sealed) {
      return { nonce: nonce, sealed: new Uint8Array(sealed) };
    });
  }

  function sealText(text) {
    return sealBytes(encoder.encode(text)).then(function (box) {
      return PREFIX + JSON.stringify({
        v: 1,
        p: toBase64Url(state.publicKey),
        n: toBase64Url(box.nonce),
        c: toBase64Url(box.sealed),
        visitor_id: state.session.visitorId
      });
    });
  }

  // Both sides' texts open under the one key of the pair: {text, sealed}.
  function openText(text) {
    text = String(text);
    if (text.indexOf(PREFIX) !== 0) {
      return Promise.resolve({ text: text, sealed: false });
    }
    var failed = { text: FAILED, sealed: true };
    var frame;
    try {
      frame = JSON.parse(text.slice(PREFIX.length));
    } catch (e) {
      return Promise.resolve(failed);
    }
    if (!frame || frame.visitor_id !== state.session.visitorId) {
      return Promise.resolve(failed);
    }
    return Promise.resolve().then(function () {
      return crypto.subtle.decrypt(
        { name: 'AES-GCM', iv: fromBase64(frame.n), tagLength: 128 }, state.pairKey, fromBase64(frame.c));
    }).then(function (plain) {
      return { text: decoder.decode(plain), sealed: true };
    }).catch(function () {
      return failed;
    });
  }

  // ---- Node ----

  function api(method, path, body, isForm) {
    var headers = {};
    if (state.session && state.session.token) {
      headers.Authorization = 'Bearer ' + state.session.token;
    }
    var init = { method: method, headers: headers, cache: 'no-store' };
    if (body !== undefined) {
      if (isForm) {
        init.body = body;
      } else {
        headers['Content-Type'] = 'application/json';
        init.body = JSON.stringify(body);
      }
    }
    return fetch(path, init).then(function (response) {
      return response.text().then(function (text) {
        var json = null;
        try {
          json = text ? JSON.parse(text) : null;
        } catch (e) {
          json = null;
        }
        if (!response.ok) {
          var message = json && json.error && json.error.message;
          var error = new Error(message || ('请求失败（' + response.status + '）'));
          error.status = response.status;
          throw error;
        }
        return json;
      });
    });
  }

  function conversationPath(suffix) {
    return '/v1/visitor/conversations/' + encodeURIComponent(state.session.conversationId) + suffix;
  }

  // ---- Session ----

  function loadSession() {
    try {
      var stored = JSON.parse(localStorage.getItem(storageKey) || 'null');
      if (stored && stored.conversationId && stored.token && stored.visitorId &&
          /^[0-9a-f]{64}$/.test(stored.privateKey) &&
          TavelinCurve.isValidPrivateKey(fromHex(stored.privateKey))) {
        return stored;
      }
    } catch (e) {
      // A damaged entry is replaced by a new conversation.
    }
    return null;
  }

  function openConversation() {
    var privateKey = TavelinCurve.randomPrivateKey();
    return api('POST', '/v1/visitor/links/' + encodeURIComponent(handle) + '/conversations', {})
      .then(function (opened) {
        var session = {
          conversationId: opened.conversation_id,
          token: opened.visitor_token,
          visitorId: 'web-' + toHex(randomBytes(8)),
          privateKey: toHex(privateKey)
        };
        localStorage.setItem(storageKey, JSON.stringify(session));
        return session;
      });
  }

  // ---- Showing ----

  function showStatus(text) {
    el.status.textContent = text || '';
  }

  function parseMarker(text, prefix) {
    if (text.indexOf(prefix) !== 0 || text.slice(-MARKER_SUFFIX.length) !== MARKER_SUFFIX) {
      return null;
    }
    try {
      var object = JSON.parse(text.slice(prefix.length, text.length - MARKER_SUFFIX.length));
      return object && typeof object.url === 'string' && object.url ? object : null;
    } catch (e) {
      return null;
    }
  }

  function fileSize(bytes) {
    if (bytes >= 1024 * 1024) {
      return (bytes / 1024 / 1024).toFixed(1) + ' MB';
    }
    if (bytes >= 1024) {
      return Math.round(bytes / 1024) + ' KB';
    }
    return bytes + ' B';
  }

  // Files of the account carry their own key; the visitor's own files open with the pair key.
  function downloadAttachment(attachment) {
    var key = attachment.encryption || {};
    showStatus('');
    fetch(attachment.url, { cache: 'no-store' }).then(function (response) {
      if (!response.ok) {
        throw new Error('文件下载失败');
      }
      return response.arrayBuffer();
    }).then(function (body) {
      if (key.v === 2 && key.k) {
        return crypto.subtle.importKey('raw', fromBase64(key.k), { name: 'AES-GCM' }, false, ['decrypt'])
          .then(function (fileKey) {
            return crypto.subtle.decrypt({ name: 'AES-GCM', iv: fromBase64(key.n), tagLength: 128,
                                           additionalData: encoder.encode(FILE_AD) }, fileKey, body);
          });
      }
      if (key.v === 1) {
        return crypto.subtle.decrypt({ name: 'AES-GCM', iv: fromBase64(key.n), tagLength: 128 },
                                     state.pairKey, body);
      }
      return body;
    }).then(function (plain) {
      var link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([plain], { type: attachment.mime_type || 'application/octet-stream' }));
      link.download = attachment.name || '文件';
      document.body.appendChild(link);
      link.click();
      setTimeout(function () { URL.revokeObjectURL(link.href); link.remove(); }, 1000);
    }).catch(function (error) {
      showStatus(error && error.message === '文件下载失败' ? error.message : '文件解密失败');
    });
  }

  // `opened` is openText's result. Only sealed texts are taken for what they say: a file
  // marker the node could have written is no file, and only the node's own call invitation
  // is shown as a call (it opens nothing; calls come from the call state).
  function bubble(message, opened) {
    var text = opened.text;
    var node = document.createElement('div');
    var unsealed = !opened.sealed && text.indexOf(CALL_PREFIX) !== 0;
    node.className = 'bubble' + (message.sender === 'visitor' ? ' mine' : '') +
      (opened.sealed && text === FAILED ? ' failed' : '') + (unsealed ? ' unsealed' : '');
    node.setAttribute('data-sender', message.sender);
    node.setAttribute('data-message-id', message.message_id);
    var attachment = opened.sealed ? parseMarker(text, ATTACHMENT_PREFIX) : null;
    if (unsealed) {
      node.textContent = UNSEALED;
      node.setAttribute('data-text', UNSEALED);
    } else if (attachment) {
      var row = document.createElement('div');
      row.className = 'file';
      var button = document.createElement('button');
      button.type = 'button';
      button.className = 'link';
      button.textContent = '📎 ' + (attachment.name || '文件');
      button.title = '下载';
      button.addEventListener('click', function () { downloadAttachment(attachment); });
      var size = document.createElement('span');
      size.textContent = fileSize(Number(attachment.size) || 0);
      row.appendChild(button);
      row.appendChild(size);
      node.appendChild(row);
      node.setAttribute('data-text', '[文件] ' + (attachment.name || ''));
    } else if (text.indexOf(CALL_PREFIX) === 0) {
      node.textContent = '[语音通话]';
      node.setAttribute('data-text', node.textContent);
    } else {
      node.textContent = text;
      node.setAttribute('data-text', text);
    }
    return node;
  }

  function render(messages) {
    var ids = messages.map(function (m) { return m.message_id; }).join(',');
    if (ids === state.shown) {
      return Promise.resolve();
    }
    return Promise.all(messages.map(function (m) { return openText(m.text); })).then(function (opened) {
      var atBottom = el.messages.scrollHeight - el.messages.scrollTop - el.messages.clientHeight < 40;
      el.messages.textContent = '';
      if (messages.length === 0) {
        var note = document.createElement('p');
        note.className = 'note';
        note.textContent = '发一条消息开始聊天';
        el.messages.appendChild(note);
      }
      messages.forEach(function (message, index) {
        el.messages.appendChild(bubble(message, opened[index]));
      });
      state.shown = ids;
      if (atBottom || messages.length && messages[messages.length - 1].sender === 'visitor') {
        el.messages.scrollTop = el.messages.scrollHeight;
      }
    });
  }

  function poll() {
    return api('GET', conversationPath('/messages')).then(function (body) {
      return render(body && Array.isArray(body.messages) ? body.messages : []);
    });
  }

  // ---- Sending ----

  function setSending(sending) {
    state.sending = sending;
    el.send.disabled = sending;
    el.file.disabled = sending;
  }

  function postText(text) {
    return sealText(text).then(function (sealed) {
      return api('POST', conversationPath('/messages'), { text: sealed });
    });
  }

  function sendText() {
    var text = el.text.value.trim();
    if (!text || state.sending) {
      return Promise.resolve();
    }
    setSending(true);
    showStatus('');
    return postText(text).then(function () {
      el.text.value = '';
      return poll();
    }).catch(function (error) {
      showStatus(error.message || '发送失败');
    }).then(function () {
      setSending(false);
      el.text.focus();
    });
  }

  function sendFile(file) {
    if (!file || state.sending) {
      return Promise.resolve();
    }
    if (file.size === 0 || file.size > MAX_FILE_BYTES) {
      showStatus(file.size === 0 ? '文件不能为空' : '文件不能超过 10MB');
      return Promise.resolve();
    }
    setSending(true);
    showStatus('');
    var box;
    return file.arrayBuffer().then(function (plain) {
      return sealBytes(new Uint8Array(plain));
    }).then(function (sealed) {
      box = sealed;
      var form = new FormData();
      form.append('encrypted', '1');
      form.append('file', new Blob([box.sealed], { type: 'application/octet-stream' }), UPLOAD_NAME);
      return api('POST', conversationPath('/uploads'), form, true);
    }).then(function (uploaded) {
      var stored = uploaded.attachment;
      var attachment = {
        name: file.name,
        url: new URL(stored.url, location.origin).href,
        mime_type: file.type || 'application/octet-stream',
        size: file.size,
        encryption: {
          v: 1,
          p: toBase64Url(state.publicKey),
          n: toBase64Url(box.nonce),
          visitor_id: state.session.visitorId
        }
      };
      // The marker (name, size, key record) travels sealed like any text.
      return postText(ATTACHMENT_PREFIX + JSON.stringify(attachment) + MARKER_SUFFIX);
    }).then(function () {
      return poll();
    }).catch(function (error) {
      showStatus(error.message || '发送失败');
    }).then(function () {
      setSending(false);
      el.file.value = '';
    });
  }


  // ---- Calls ----
  // The node keeps a call's state; this page polls it, answers or ends the call, and once it
  // is answered joins the room with the conference page's own script, by voice only.

  var CALL_POLL_MS = 2000;
  var CALL_CLOSE_MS = 2000;

  var call = {
    room: null,       // the call shown
    initiatedBy: '',
    state: '',
    joined: false,
    connectedAt: 0,
    error: '',
    listenOnly: false, // this page has no microphone: it hears the other side only
    deciding: false,
    hideTimer: null,
    over: {}          // rooms that ended while this page watched them
  };

  var callEl = {
    start: document.getElementById('call-start'),
    panel: document.getElementById('call'),
    name: document.getElementById('call-name'),
    status: document.getElementById('call-status'),
    note: document.getElementById('call-note'),
    answer: document.getElementById('call-answer'),
    decline: document.getElementById('call-decline'),
    end: document.getElementById('call-end'),
    remote: document.getElementById('remote')
  };

  function isLiveCall(value) {
    return value === 'ringing' || value === 'accepted';
  }

  function callPath(suffix) {
    return conversationPath('/calls' + (suffix ? '/' + encodeURIComponent(suffix) : ''));
  }

  function twoDigits(n) {
    return ('0' + n).slice(-2);
  }

  function callStatusText() {
    if (call.error) {
      return call.error;
    }
    if (call.state === 'ringing') {
      return call.initiatedBy === 'visitor' ? '正在呼叫…' : '邀请你语音通话';
    }
    if (call.state === 'accepted') {
      if (!call.connectedAt) {
        return '正在连接语音…';
      }
      var seconds = Math.max(0, Math.floor((Date.now() - call.connectedAt) / 1000));
      return twoDigits(Math.floor(seconds / 60)) + ':' + twoDigits(seconds % 60);
    }
    if (call.state === 'missed') {
      return '无人接听';
    }
    if (call.state === 'declined') {
      return call.initiatedBy === 'visitor' ? '对方已拒绝' : '已拒绝';
    }
    return '通话已结束';
  }

  function renderCall() {
    var shown = call.room !== null;
    callEl.panel.hidden = !shown;
    document.body.setAttribute('data-call', shown ? call.state : '');
    if (!shown) {
      return;
    }
    callEl.name.textContent = el.name.textContent;
    callEl.status.textContent = callStatusText();
    callEl.status.style.color = call.error ? '#ffc86b' : '';
    var listening = call.listenOnly && call.state === 'accepted' && !call.error;
    callEl.note.hidden = !listening;
    callEl.note.textContent = listening ? '麦克风不可用，当前仅可收听' : '';
    var answering = call.state === 'ringing' && call.initiatedBy !== 'visitor';
    callEl.answer.hidden = !answering;
    callEl.decline.hidden = !answering;
    callEl.end.hidden = answering || !isLiveCall(call.state);
    callEl.end.textContent = call.state === 'accepted' ? '挂断' : '取消';
    [callEl.answer, callEl.decline, callEl.end].forEach(function (button) {
      button.disabled = call.deciding;
    });
  }

  function leaveRoom() {
    if (window.tavelinCall && typeof window.tavelinCall.leave === 'function') {
      window.tavelinCall.leave();
    }
    window.tavelinCall = null;
    callEl.remote.textContent = '';
    ['call-config', 'call-script'].forEach(function (id) {
      var node = document.getElementById(id);
      if (node) {
        node.remove();
      }
    });
  }

  function onRoomEvent(room, text) {
    if (room !== call.room || !call.joined) {
      return;
    }
    var event;
    try {
      event = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (event.type === 'participants') {
      if (event.count > 1 && !call.connectedAt) {
        call.connectedAt = Date.now();
      }
    } else if (event.type === 'failed' || event.type === 'disconnected' || event.type === 'media-error') {
      call.error = event.message || '通话连接已断开';
    } else if (event.type === 'microphone-unavailable') {
      // The call goes on: this side hears the other and says why it cannot speak.
      call.listenOnly = true;
    } else {
      return;
    }
    renderCall();
  }

  // The room's page, fetched with the visitor token, gives this page's place in the room; the
  // conference script then runs here on that place.
  function joinRoom() {
    if (call.joined) {
      return;
    }
    call.joined = true;
    var room = call.room;
    fetch('/v1/calls/media/' + encodeURIComponent(room), {
      headers: { Authorization: 'Bearer ' + state.session.token },
      cache: 'no-store'
    }).then(function (response) {
      if (!response.ok) {
        throw new Error('无法加入通话（' + response.status + '）');
      }
      return response.text();
    }).then(function (html) {
      if (room !== call.room || !call.joined) {
        return;
      }
      var page = new DOMParser().parseFromString(html, 'text/html');
      var config = JSON.parse(page.getElementById('call-config').textContent);
      config.video = false;
      leaveRoom();
      var data = document.createElement('script');
      data.type = 'application/json';
      data.id = 'call-config';
      data.textContent = JSON.stringify(config);
      document.body.appendChild(data);
      window.TavelinCall = { postMessage: function (text) { onRoomEvent(room, text); } };
      var script = document.createElement('script');
      script.id = 'call-script';
      script.src = '/visitor-assets/conference_call.js';
      document.body.appendChild(script);
    }).catch(function (error) {
      if (room === call.room) {
        call.error = error.message || '通话连接已断开';
        renderCall();
      }
    });
  }

  function finishCall() {
    var room = call.room;
    call.over[room] = true;
    call.joined = false;
    leaveRoom();
    clearTimeout(call.hideTimer);
    call.hideTimer = setTimeout(function () {
      if (call.room === room) {
        call.room = null;
        renderCall();
      }
    }, CALL_CLOSE_MS);
  }

  // A state the node reports for the call shown.
  function applyCallState(reported) {
    if (!reported || !reported.call || reported.call.room !== call.room || call.over[call.room]) {
      return;
    }
    call.state = reported.state;
    call.initiatedBy = reported.initiated_by;
    if (call.state === 'accepted') {
      joinRoom();
    } else if (!isLiveCall(call.state)) {
      finishCall();
    }
    renderCall();
  }

  function showCall(reported) {
    clearTimeout(call.hideTimer);
    leaveRoom();
    call.room = reported.call.room;
    call.state = '';
    call.joined = false;
    call.connectedAt = 0;
    call.error = '';
    call.listenOnly = false;
    applyCallState(reported);
  }

  function pollCall() {
    if (!state.session || call.deciding) {
      return Promise.resolve();
    }
    if (call.room !== null && isLiveCall(call.state)) {
      var room = call.room;
      return api('GET', callPath(room)).then(function (reported) {
        if (!call.deciding && room === call.room) {
          applyCallState(reported);
        }
      });
    }
    return api('GET', callPath('active')).then(function (body) {
      var active = body && body.active;
      if (active && active.call && !call.over[active.call.room] &&
          !(call.room === active.call.room && isLiveCall(call.state))) {
        showCall(active);
      }
    });
  }

  function startCall() {
    if (call.room !== null && isLiveCall(call.state)) {
      return Promise.resolve();
    }
    callEl.start.disabled = true;
    showStatus('');
    return api('POST', callPath(''), {}).then(function (started) {
      showCall(started.state);
      return poll();
    }).catch(function (error) {
      showStatus('无法发起语音通话：' + (error.message || '连接失败'));
    }).then(function () {
      callEl.start.disabled = false;
    });
  }

  function decideCall(action) {
    if (call.room === null || call.deciding) {
      return Promise.resolve();
    }
    call.deciding = true;
    renderCall();
    var room = call.room;
    return api('POST', callPath(room), { action: action }).then(function (reported) {
      call.deciding = false;
      applyCallState(reported);
    }).catch(function (error) {
      call.deciding = false;
      if (room === call.room) {
        call.error = '通话操作失败：' + (error.message || '连接失败');
        renderCall();
      }
    });
  }

  // ---- Start ----

  function useSession(session) {
    state.session = session;
    state.publicKey = TavelinCurve.publicKey(fromHex(session.privateKey));
    return derivePairKey().then(function (pairKey) {
      state.pairKey = pairKey;
    });
  }

  function enableComposer(enabled) {
    el.text.disabled = !enabled;
    el.send.disabled = !enabled;
    el.file.disabled = !enabled;
    el.fileLabel.classList.toggle('disabled', !enabled);
  }

  function showResume(shown) {
    el.resume.hidden = !shown;
    enableComposer(!shown);
  }

  // The node refused the stored conversation's token. The conversation and its key stay in
  // this browser (a glitch, or a node, must not wipe them); the visitor may try again or
  // choose to start a new conversation, which only then replaces the stored one.
  function askToResume() {
    return new Promise(function (resolve) {
      var busy = false;
      function attempt(work) {
        if (busy) {
          return;
        }
        busy = true;
        el.resumeRetry.disabled = true;
        el.resumeNew.disabled = true;
        showStatus('');
        work().then(function () {
          showResume(false);
          resolve();
        }, function (error) {
          showStatus(error.status === 401 ? '节点仍不接受这段对话' : (error.message || '连接失败'));
        }).then(function () {
          busy = false;
          el.resumeRetry.disabled = false;
          el.resumeNew.disabled = false;
        });
      }
      el.resumeRetry.onclick = function () {
        attempt(poll);
      };
      el.resumeNew.onclick = function () {
        attempt(function () {
          return openConversation().then(useSession).then(poll);
        });
      };
      showResume(true);
    });
  }

  function start() {
    var session = loadSession();
    return api('GET', '/v1/visitor/links/' + encodeURIComponent(handle)).then(function (link) {
      // Nothing is sent to an account whose key is not the link's.
      state.account = verifiedAccount((link && link.account) || {});
      var name = state.account.display_name.trim() || 'Tavelin 用户';
      el.name.textContent = name;
      el.avatar.textContent = Array.from(name)[0];
      document.title = name + ' · 连接聊';
      return session || openConversation();
    }).then(useSession).then(function () {
      enableComposer(true);
      return poll().catch(function (error) {
        if (error.status === 401) {
          return askToResume();
        }
        throw error;
      });
    }).then(function () {
      document.body.setAttribute('data-ready', 'true');
      callEl.start.disabled = false;
      setInterval(function () {
        poll().catch(function () { /* the next tick tries again */ });
      }, POLL_MS);
      setInterval(function () {
        pollCall().catch(function () { /* the next tick tries again */ });
      }, CALL_POLL_MS);
      setInterval(function () {
        if (call.connectedAt && call.state === 'accepted') {
          renderCall();
        }
      }, 1000);
      return pollCall().catch(function () { /* the next tick tries again */ });
    }).catch(function (error) {
      el.name.textContent = '无法打开聊天';
      enableComposer(false);
      document.body.setAttribute('data-failed', 'true');
      showStatus(error.message || '连接失败');
    });
  }

  el.form.addEventListener('submit', function (event) {
    event.preventDefault();
    sendText();
  });
  el.text.addEventListener('keydown', function (event) {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      sendText();
    }
  });
  callEl.start.addEventListener('click', function () { startCall(); });
  callEl.answer.addEventListener('click', function () { decideCall('accept'); });
  callEl.decline.addEventListener('click', function () { decideCall('decline'); });
  callEl.end.addEventListener('click', function () { decideCall('end'); });
  document.addEventListener('keydown', function (event) {
    // Escape declines a call that rings here and ends any other.
    if (event.key === 'Escape' && call.room !== null && isLiveCall(call.state)) {
      var answering = call.state === 'ringing' && call.initiatedBy !== 'visitor';
      decideCall(answering ? 'decline' : 'end');
    }
  });
  el.file.addEventListener('change', function () {
    sendFile(el.file.files && el.file.files[0]);
  });

  start();
})();
