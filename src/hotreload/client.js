// kelvara hot reload: keeps a WebSocket to the development server and, on
// its messages, morphs the page in place ("page") or re-fetches the
// stylesheets ("css"). Served right after morphdom, whose global function
// `morphdom` it calls.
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

  function reloadPage() {
    return fetch(window.location.href, {
      mode: 'same-origin',
      headers: {'X-With': 'hotreload'},
    })
      .then(function (response) {
        return response.text();
      })
      .then(function (html) {
        morphdom(document.documentElement, html);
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
    messages.forEach(function (message) {
      if (Object.prototype.hasOwnProperty.call(RELOADERS, message)) RELOADERS[message]();
    });
  }

  // Gathers a stream of messages: a lone one acts after 32 ms, a stream keeps
  // doubling the wait up to one second until it pauses.
  function enqueue(message) {
    MESSAGES.add(message);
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
