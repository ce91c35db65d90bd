#pragma once

// The page's channel over the loopback bridge's routes, for pages in a browser. It expects
// `window.__QUORVEL_BRIDGE__` = {token, window} (set by whoever opens the page: only the
// holder of the run's token may talk to the core) and defines `window.__QUORVEL_CHANNEL__`
// {send, listen, fileSrc} ({send, listen} as the webview's channel does):
//   send(text) → Promise: texts reach the core one at a time, in the order sent; rejects with
//                an Error when the bridge does not take the text;
//   listen(fn) → unsubscribe: fn(text) for every text the core posts to this window;
//   fileSrc(path) → the bridge's address of a local file (its "file" route).

#include <string>

namespace quorvel::ipc {

std::string loopback_channel_script();

}  // namespace quorvel::ipc
