// The compiled bindings module over an injected transport: argument packing, result wrapping
// and the event helpers.
import { test } from "node:test";
import assert from "node:assert/strict";

const { commands, events, setTransport } = await import(process.env.BINDINGS_MODULE);

function fakeTransport(reply) {
  const calls = [];
  const callbacks = new Map();
  let next = 1;
  return {
    calls,
    callbacks,
    invoke(command, args, options) {
      calls.push({ command, args, options });
      return reply(command, args);
    },
    transformCallback(callback) {
      const id = next++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
}

test("result commands pack camelCase keys and wrap success", async () => {
  const transport = fakeTransport(async () => null);
  setTransport(transport);
  const result = await commands.changePostProcessBaseUrlSetting("custom", "");
  assert.deepEqual(transport.calls, [
    { command: "change_post_process_base_url_setting", args: { providerId: "custom", baseUrl: "" }, options: undefined },
  ]);
  assert.deepEqual(result, { status: "ok", data: null });
});

test("a text rejection becomes an error result; a script error is thrown", async () => {
  setTransport(fakeTransport(async () => Promise.reject("Provider 'x' not found")));
  assert.deepEqual(await commands.setPostProcessProvider("x"), { status: "error", error: "Provider 'x' not found" });
  const failure = new TypeError("transport broke");
  setTransport(fakeTransport(async () => Promise.reject(failure)));
  await assert.rejects(commands.setPostProcessProvider("x"), (e) => e === failure);
});

test("value and none commands resolve bare and propagate rejections", async () => {
  const transport = fakeTransport(async (command) => (command === "is_recording" ? true : null));
  setTransport(transport);
  assert.equal(await commands.isRecording(), true);
  assert.equal(await commands.toggleDictation(), undefined);
  assert.deepEqual(transport.calls.map((c) => [c.command, c.args]), [["is_recording", {}], ["toggle_dictation", {}]]);
  setTransport(fakeTransport(async () => Promise.reject("no")));
  await assert.rejects(commands.isRecording(), (e) => e === "no");
});

test("nullable arguments left out travel as undefined", async () => {
  const transport = fakeTransport(async () => ({ entries: [], has_more: false }));
  setTransport(transport);
  await commands.getHistoryEntries();
  assert.ok("cursor" in transport.calls[0].args && "limit" in transport.calls[0].args);
  assert.equal(transport.calls[0].args.cursor, undefined);
  assert.equal(transport.calls[0].args.limit, undefined);
});

test("listen subscribes on every target and unlisten ends it", async () => {
  const transport = fakeTransport(async (command) => (command === "plugin:event|listen" ? 41 : null));
  setTransport(transport);
  const seen = [];
  const unlisten = await events.streamTextEvent.listen((event) => seen.push(event.payload));
  const listenCall = transport.calls[0];
  assert.equal(listenCall.command, "plugin:event|listen");
  assert.deepEqual(listenCall.args.event, "stream-text-event");
  assert.deepEqual(listenCall.args.target, { kind: "Any" });
  transport.callbacks.get(listenCall.args.handler)({ event: "stream-text-event", id: 41, payload: { committed: "a", tentative: "b" } });
  assert.deepEqual(seen, [{ committed: "a", tentative: "b" }]);
  unlisten();
  assert.equal(transport.callbacks.size, 0);
  assert.deepEqual(transport.calls.at(-1), {
    command: "plugin:event|unlisten",
    args: { event: "stream-text-event", eventId: 41 },
    options: undefined,
  });
});

test("once runs its handler for the first of two back-to-back deliveries only", async () => {
  const transport = fakeTransport(async (command) => (command === "plugin:event|listen" ? 7 : null));
  setTransport(transport);
  let calls = 0;
  await events.streamTextEvent.once(() => calls++);
  const handler = transport.callbacks.get(transport.calls[0].args.handler);
  handler({ event: "stream-text-event", id: 7, payload: { committed: "", tentative: "x" } });
  handler({ event: "stream-text-event", id: 7, payload: { committed: "", tentative: "y" } });
  assert.equal(calls, 1);
  assert.deepEqual(transport.calls.at(-1).args, { event: "stream-text-event", eventId: 7 });
});

test("emit and window-bound accessors use their own transport", async () => {
  const transport = fakeTransport(async () => null);
  setTransport(transport);
  await events.streamPhaseEvent.emit({ phase: "working", kind: "polishing" });
  assert.deepEqual(transport.calls[0], {
    command: "plugin:event|emit",
    args: { event: "stream-phase-event", payload: { phase: "working", kind: "polishing" } },
    options: undefined,
  });
  const windowCalls = [];
  const window = {
    listen: async (event) => (windowCalls.push(["listen", event]), () => {}),
    once: async (event) => (windowCalls.push(["once", event]), () => {}),
    emit: async (event, payload) => void windowCalls.push(["emit", event, payload]),
  };
  await events.historyUpdatePayload(window).listen(() => {});
  await events.historyUpdatePayload(window).emit({ action: "deleted", id: 5 });
  assert.deepEqual(windowCalls, [["listen", "history-update-payload"], ["emit", "history-update-payload", { action: "deleted", id: 5 }]]);
});
