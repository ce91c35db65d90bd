#pragma once

// The page side of the transport, run at the start of every page after the window's channel
// (`window.__QUORVEL_CHANNEL__` {send, listen}) exists. It defines `window.__QUORVEL_IPC__`:
//   invoke(cmd, args, options) → Promise: resolves with the reply's value, rejects with the core's
//                                error value, or with an Error when the text cannot be sent (the
//                                channel's send throws, or the promise it returns rejects);
//   transformCallback(fn) → id, unregisterCallback(id): handlers the core calls by id;
//   os {platform, osType, arch}: synchronous values, also as `window.__QUORVEL_OS__`
//                                {platform, os_type, arch} for the pages' platform module;
//   convertFileSrc(path): the address of a local file under the "asset" protocol, or the
//                         channel's own address for it when the channel has `fileSrc`.
// It tells the core that a page started, so that the listeners of the page before are dropped.

#include <string>

namespace quorvel::ipc {

std::string page_ipc_script();

}  // namespace quorvel::ipc
