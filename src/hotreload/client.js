// kelvara hot reload: keeps a WebSocket to the development server and, on
// its messages, morphs the page in place ("page") or re-fetches the
// stylesheets ("css"); a JSON message {"errors": [...]} shows the last
// build's errors over the page, or clears them. Served right after morphdom,
// whose global function `morphdom` it calls.
(function () {
  'use strict';

  if (typeof window === 'undefined' || !('WebSocket' in window)) return;

  var SOCKET_PATH = '/.kelvara.hotreload';
  var STAMP_KEY = '__kelvara';
  var STAMP = /([?&])__kelvara=\d+(&?)/;
  var ABORTED = 'The operation was aborted. ';

  // Message texts since the last reload, in order of first arrival.
  var MESSAGES = new Set();
  var timeout = null;
  var timeoutMs = 0;
  var lastRun = -Infinity; // when messages were last acted on

  function debugging() {
    try {
      return !!window.localStorage.getItem('hotreloaddebug');
    } catch (e) {
      return false;
    }
  }

  function debug() {
    if (!debugging()) return;
    var args = Array.prototype.slice.call(arguments);
    console.log.apply(console, ['[hotreload]'].concat(args));
  }

  // ---- the overlay: build errors, or a page whose source is gone ----

  // Its own element under <html>, holding a closed world: the page's styles
  // cannot reach into the shadow root, and the host's own box is pinned with
  // inline !important rules, which no style sheet outranks.
  var overlay = null; // {host, kind}
  var HOST_STYLE = {
    all: 'initial',
    display: 'block',
    position: 'fixed',
    left: '0',
    right: '0',
    top: '0',
    'z-index': '2147483647',
    visibility: 'visible',
    opacity: '1',
    transform: 'none',
    'pointer-events': 'auto',
  };
  var SHEET =
    ':host{all:initial}' +
    '.box{box-sizing:border-box;margin:12px;max-height:80vh;overflow:auto;padding:14px 16px;' +
    'background:#fff8f6;color:#1a1a1a;border:2px solid #c62828;border-radius:6px;' +
    'box-shadow:0 4px 24px rgba(0,0,0,.25);font:14px/1.45 system-ui,sans-serif}' +
    'h2{margin:0 2em 8px 0;font-size:16px;color:#b71c1c}' +
    'pre{margin:6px 0 0;white-space:pre-wrap;word-break:break-word;' +
    'font:13px/1.4 ui-monospace,monospace}' +
    'button{position:absolute;top:18px;right:24px;font:20px/1 system-ui,sans-serif;' +
    'border:0;background:none;color:#1a1a1a;cursor:pointer}' +
    'a{color:#0b57d0}';

  function hideOverlay(kind) {
    if (!overlay || (kind && overlay.kind !== kind)) return;
    if (overlay.host.parentNode) overlay.host.parentNode.removeChild(overlay.host);
    overlay = null;
  }

  // `fill(box)` adds the content; the box is announced to assistive
  // technology as it appears.
  function showOverlay(kind, fill) {
    hideOverlay();
    var host = document.createElement('kelvara-overlay');
    for (var name in HOST_STYLE) host.style.setProperty(name, HOST_STYLE[name], 'important');
    var root = host.attachShadow ? host.attachShadow({mode: 'open'}) : host;
    var style = document.createElement('style');
    style.textContent = SHEET;
    root.appendChild(style);
    var box = document.createElement('div');
    box.className = 'box';
    box.setAttribute('role', 'alert');
    box.setAttribute('aria-live', 'assertive');
    var close = document.createElement('button');
    close.type = 'button';
    close.setAttribute('aria-label', 'Dismiss');
    close.textContent = '\u00d7';
    close.addEventListener('click', function () {
      hideOverlay();
    });
    box.appendChild(close);
    fill(box);
    root.appendChild(box);
    document.documentElement.appendChild(host);
    overlay = {host: host, kind: kind};
  }

  function showErrors(lines) {
    if (!lines.length) return hideOverlay('errors');
    showOverlay('errors', function (box) {
      var title = document.createElement('h2');
      title.textContent = lines.length === 1 ? 'The build failed' : 'The build failed (' + lines.length + ' errors)';
      box.appendChild(title);
      lines.forEach(function (line) {
        var pre = document.createElement('pre');
        pre.textContent = line;
        box.appendChild(pre);
      });
    });
  }

  function showGone() {
    if (overlay && overlay.kind === 'gone') return;
    showOverlay('gone', function (box) {
      var title = document.createElement('h2');
      title.textContent = 'This page is gone';
      box.appendChild(title);
      var text = document.createElement('p');
      text.appendChild(document.createTextNode('Its source was removed. '));
      var link = document.createElement('a');
      link.href = '/';
      link.textContent = 'Go to the index';
      text.appendChild(link);
      box.appendChild(text);
    });
  }

  // A JSON message; true when it was one.
  function structured(text) {
    if (text.charAt(0) !== '{') return false;
    var message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return false;
    }
    if (Array.isArray(message.errors)) showErrors(message.errors.map(String));
    return true;
  }

  // What the reader typed into a field survives the morph, unless the new
  // markup changes the field's own starting value.
  function keepTyped(fromEl, toEl) {
    var tag = fromEl.nodeName;
    if (tag !== 'INPUT' && tag !== 'TEXTAREA') return true;
    if (tag === 'INPUT' && fromEl.type !== toEl.type) return true;
    if (tag === 'TEXTAREA') {
      if (fromEl.defaultValue === toEl.defaultValue) toEl.value = fromEl.value;
    } else if (fromEl.getAttribute('value') === toEl.getAttribute('value')) {
      toEl.value = fromEl.value;
    }
    if (tag === 'INPUT' && fromEl.hasAttribute('checked') === toEl.hasAttribute('checked')) {
      toEl.checked = fromEl.checked;
    }
    return true;
  }

  function reloadPage() {
    return fetch(window.location.href, {
      mode: 'same-origin',
      headers: {'X-With': 'hotreload'},
    })
      .then(function (response) {
        // The page's source went away: say so instead of morphing in the
        // server's "not found" answer.
        if (response.status === 404) {
          showGone();
          return null;
        }
        return response.text();
      })
      .then(function (html) {
        if (html === null) return;
        hideOverlay('gone');
        // The overlay is no part of the page: the morph keeps it.
        morphdom(document.documentElement, html, {
          onBeforeNodeDiscarded: function (node) {
            return !overlay || node !== overlay.host;
          },
          onBeforeElUpdated: keepTyped,
        });
        window.dispatchEvent(new Event('hotreload', {bubbles: true}));
      })
      .catch(function (err) {
        if (err && err.message === ABORTED) return;
        console.error('[hotreload]', err);
      });
  }

  // The address without an earlier stamp, so stamps never pile up; a stamp
  // in the middle of the query keeps the separator in front of what follows.
  function withoutStamp(href) {
    return href.replace(STAMP, function (match, sep, rest) {
      return rest ? sep : '';
    });
  }

  function reloadStylesheets() {
    var stamp = STAMP_KEY + '=' + Date.now();
    var links = document.getElementsByTagName('link');
    for (var i = 0; i < links.length; i++) {
      var link = links[i];
      if (link.getAttribute('rel') !== 'stylesheet') continue;
      var href = link.href;
      var hash = '';
      var at = href.indexOf('#');
      if (at >= 0) {
        hash = href.slice(at);
        href = href.slice(0, at);
      }
      href = withoutStamp(href);
      // Clearing the address first makes the browser fetch it again even
      // where it would otherwise reuse its cached copy.
      link.href = '';
      link.href = href + (href.indexOf('?') < 0 ? '?' : '&') + stamp + hash;
    }
  }

  var RELOADERS = {page: reloadPage, css: reloadStylesheets};

  function execute() {
    var messages = Array.from(MESSAGES);
    debug('reload', messages);
    MESSAGES.clear();
    timeout = null;
    lastRun = Date.now();
    messages.forEach(function (message) {
      if (Object.prototype.hasOwnProperty.call(RELOADERS, message)) RELOADERS[message]();
    });
  }

  // The server sends one message per rebuild, once it has written every
  // output: a lone message acts at once. One that follows within 32 ms of
  // the last action starts gathering a stream (rebuilds one after another):
  // the wait doubles with each message, up to one second, until it pauses.
  function enqueue(message) {
    MESSAGES.add(message);
    if (timeout === null && Date.now() - lastRun >= 32) {
      execute();
      return;
    }
    timeoutMs = timeout === null ? 32 : Math.min(timeoutMs * 2, 1000);
    if (timeout !== null) clearTimeout(timeout);
    timeout = setTimeout(execute, timeoutMs);
  }

  function connect() {
    var scheme = window.location.protocol === 'https:' ? 'wss://' : 'ws://';
    var socket;
    try {
      socket = new WebSocket(scheme + window.location.host + SOCKET_PATH);
    } catch (e) {
      setTimeout(connect, 1000);
      return;
    }
    function closeOnUnload() {
      socket.close();
    }
    socket.onmessage = function (event) {
      debug('message', event.data);
      if (typeof event.data === 'string' && structured(event.data)) return;
      enqueue(event.data);
    };
    // Also after a failed attempt: the page finds the server again by itself
    // once it is back.
    socket.onclose = function () {
      window.removeEventListener('beforeunload', closeOnUnload);
      setTimeout(connect, 1000);
    };
    window.addEventListener('beforeunload', closeOnUnload);
  }

  connect();
})();
