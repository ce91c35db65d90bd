#include "ipc/page_ipc_script.h"

namespace quorvel::ipc {

std::string page_ipc_script() {
  return R"JS((() => {
  if (window.__QUORVEL_IPC__ || !window.__QUORVEL_CHANNEL__) return;
  const channel = window.__QUORVEL_CHANNEL__;
  const pending = new Map();
  const callbacks = new Map();
  let nextInvoke = 1;
  let nextCallback = 1;
  channel.listen((text) => {
    let message;
    try {
      message = JSON.parse(text);
    } catch (error) {
      return;
    }
    if (message.kind === 'reply') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.error);
    } else if (message.kind === 'callback') {
      const fn = callbacks.get(message.callback);
      if (!fn) return;
      try {
        fn(message.payload);
      } catch (error) {
        console.error(error);
      }
    }
  });
  const invoke = (cmd, args = {}, options) =>
    new Promise((resolve, reject) => {
      const id = nextInvoke++;
      pending.set(id, { resolve, reject });
      const failed = (error) => {
        pending.delete(id);
        reject(error instanceof Error ? error : new Error(String(error)));
      };
      try {
        const sent = channel.send(JSON.stringify({ kind: 'invoke', id, cmd, args, options }));
        if (sent && typeof sent.then === 'function') sent.then(undefined, failed);
      } catch (error) {
        failed(error);
      }
    });
  const transformCallback = (fn) => {
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  };
  const unregisterCallback = (id) => callbacks.delete(id);
  // A channel that serves local files itself (the loopback bridge) names their addresses.
  const convertFileSrc = channel.fileSrc
    ? (path) => channel.fileSrc(path)
    : (path) => 'asset://localhost/' + encodeURIComponent(path);
  const os = { platform: 'linux', osType: 'linux', arch: 'x86_64' };
  Object.defineProperty(window, '__QUORVEL_OS__', {
    value: Object.freeze({ platform: os.platform, os_type: os.osType, arch: os.arch }),
  });
  Object.defineProperty(window, '__QUORVEL_IPC__', {
    value: Object.freeze({
      invoke,
      transformCallback,
      unregisterCallback,
      convertFileSrc,
      os: Object.freeze(os),
    }),
  });
  const loaded = channel.send(JSON.stringify({ kind: 'loaded' }));
  if (loaded && typeof loaded.then === 'function') loaded.catch((error) => console.error(error));
})();
)JS";
}

}  // namespace quorvel::ipc
