#include "ipc/loopback_channel_script.h"

namespace quorvel::ipc {

std::string loopback_channel_script() {
  return R"JS((() => {
  const bridge = window.__QUORVEL_BRIDGE__;
  if (window.__QUORVEL_CHANNEL__ || !bridge || !bridge.token || !bridge.window) return;
  const headers = { 'X-Quorvel-Token': bridge.token };
  const query = '?window=' + encodeURIComponent(bridge.window);
  const listeners = new Set();
  let queue = Promise.resolve();
  const post = async (body) => {
    const response = await fetch('/__ipc/send' + query, { method: 'POST', headers, body });
    if (response.status !== 204) throw new Error('the bridge refused the text (' + response.status + ')');
  };
  const send = (text) => {
    const sent = queue.then(() => post(String(text)));
    queue = sent.catch(() => {});
    return sent;
  };
  const deliver = (text) => {
    for (const fn of [...listeners]) {
      try {
        fn(text);
      } catch (error) {
        console.error(error);
      }
    }
  };
  // One request waits for the core's next text at a time; the loop ends when the bridge is gone.
  const poll = async () => {
    for (;;) {
      let response;
      try {
        response = await fetch('/__ipc/next' + query, { headers, cache: 'no-store' });
      } catch (error) {
        return;
      }
      if (response.status === 200) deliver(await response.text());
      else if (response.status !== 204) return console.error('the bridge refused the page (' + response.status + ')');
    }
  };
  Object.defineProperty(window, '__QUORVEL_CHANNEL__', {
    value: Object.freeze({
      send,
      listen: (fn) => {
        listeners.add(fn);
        return () => listeners.delete(fn);
      },
      fileSrc: (path) =>
        '/__ipc/file/' + encodeURIComponent(path) + '?token=' + encodeURIComponent(bridge.token),
    }),
  });
  void poll();
})();
)JS";
}

}  // namespace quorvel::ipc
