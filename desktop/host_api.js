// The page-side API object of the window host. invoke(name, args) sends one
// command to the native side and settles with its answer: resolved with the
// JSON value, rejected with the error text as a plain string.
(function () {
  "use strict";
  var bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ostrel;
  if (!bridge) return;
  function reason(e) {
    return (e && e.message !== undefined) ? String(e.message) : String(e);
  }
  function invoke(name, args) {
    var msg;
    try {
      msg = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      // Arguments that JSON cannot carry settle like any other failure.
      return Promise.reject(reason(e));
    }
    return bridge.postMessage(msg).then(function (r) {
      r = String(r);
      if (r.charAt(0) === "1") return JSON.parse(r.slice(1));
      throw r.slice(1);
    }, function (e) {
      throw reason(e);
    });
  }
  Object.defineProperty(window, "ostrelHost", {
    value: Object.freeze({ invoke: invoke }),
    writable: false, configurable: false, enumerable: false
  });
})();
