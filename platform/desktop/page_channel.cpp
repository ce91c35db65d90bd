#include "desktop/page_channel.h"

namespace quorvel::desktop {

namespace {

// JSON text is a JavaScript expression; ASCII output keeps U+2028/U+2029 escaped as well.
std::string js_literal(const core::json::Json& value) {
  return value.dump(-1, ' ', true, core::json::Json::error_handler_t::replace);
}

}  // namespace

std::string page_channel_script() {
  return R"JS((() => {
  if (window.__QUORVEL_CHANNEL__) return;
  const textListeners = new Set();
  const eventListeners = new Set();
  const subscribe = (set, fn) => {
    set.add(fn);
    return () => set.delete(fn);
  };
  const call = (fn, args) => {
    try {
      fn(...args);
    } catch (error) {
      console.error(error);
    }
  };
  Object.defineProperty(window, '__QUORVEL_CHANNEL__', {
    value: Object.freeze({
      send: (text) => window.webkit.messageHandlers.quorvel.postMessage(String(text)),
      listen: (fn) => subscribe(textListeners, fn),
      onEvent: (fn) => subscribe(eventListeners, fn),
      deliverText: (text) => [...textListeners].forEach((fn) => call(fn, [text])),
      deliverEvent: (name, payload) => [...eventListeners].forEach((fn) => call(fn, [name, payload])),
    }),
  });
})();
)JS";
}

std::string deliver_text_script(std::string_view text) {
  return "window.__QUORVEL_CHANNEL__&&window.__QUORVEL_CHANNEL__.deliverText(" +
         js_literal(core::json::Json(std::string(text))) + ");";
}

std::string deliver_event_script(std::string_view name, const core::json::Json& payload) {
  return "window.__QUORVEL_CHANNEL__&&window.__QUORVEL_CHANNEL__.deliverEvent(" +
         js_literal(core::json::Json(std::string(name))) + "," + js_literal(payload) + ");";
}

}  // namespace quorvel::desktop
