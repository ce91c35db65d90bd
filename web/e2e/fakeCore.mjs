// A core stand-in inside the page, for the browser tests of what the test host does not run (a
// macOS persona's permission plugin, the updater plugin, the shortcut services): commands answer
// from a table, calls are recorded, and the test delivers core events.
//
//   const page = await openFakeCorePage(context, url, { get_app_settings: { theme: "dark" } });
//   const { emit, calls } = fakeCoreOf(() => page);
//   await emit("check-for-updates");
//
// A reply `{ "$error": text }` rejects the call with the text; a command without a reply rejects.
function fakeCoreScript(replies, { platform = "linux" } = {}) {
  return `(() => {
  const replies = ${JSON.stringify(replies)};
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;
  const calls = [];
  const invoke = async (cmd, args = {}) => {
    if (cmd === "plugin:event|listen") {
      const id = nextId++;
      listeners.set(id, { event: args.event, handler: args.handler });
      return id;
    }
    if (cmd === "plugin:event|unlisten") {
      listeners.delete(args.eventId);
      return null;
    }
    calls.push({ cmd, args });
    if (!(cmd in replies)) throw "no reply for " + cmd;
    const reply = replies[cmd];
    if (reply && typeof reply === "object" && "$error" in reply) throw reply.$error;
    return structuredClone(reply);
  };
  Object.defineProperty(window, "__QUORVEL_OS__", {
    value: Object.freeze({ platform: ${JSON.stringify(platform)}, os_type: ${JSON.stringify(platform)}, arch: "x86_64" }),
  });
  Object.defineProperty(window, "__QUORVEL_IPC__", {
    value: {
      invoke,
      transformCallback: (fn) => {
        const id = nextId++;
        callbacks.set(id, fn);
        return id;
      },
      unregisterCallback: (id) => callbacks.delete(id),
    },
  });
  window.__fakeCore = {
    calls,
    replies,
    emit: (event, payload) => {
      for (const [id, listener] of listeners) {
        if (listener.event === event) callbacks.get(listener.handler)?.({ event, id, payload });
      }
    },
  };
})();`;
}

// A new page of `context` at `url` whose core is the stand-in answering from `replies`.
export async function openFakeCorePage(context, url, replies, { viewport = { width: 980, height: 700 }, platform } = {}) {
  const page = await context.newPage();
  await page.addInitScript({ content: fakeCoreScript(replies, { platform }) });
  await page.setViewportSize(viewport);
  await page.goto(url);
  return page;
}

// The test's side of the stand-in of the page `pageOf()` returns: core events delivered, the
// arguments of each call of a command, and a command's reply replaced.
export function fakeCoreOf(pageOf) {
  return {
    emit: (event, payload = null) => pageOf().evaluate(([e, p]) => window.__fakeCore.emit(e, p), [event, payload]),
    calls: (cmd) =>
      pageOf().evaluate((c) => window.__fakeCore.calls.filter((call) => call.cmd === c).map((call) => call.args), cmd),
    reply: (cmd, value) => pageOf().evaluate(([c, v]) => (window.__fakeCore.replies[c] = v), [cmd, value]),
  };
}

// A `get_orvana_status` answer of the shape the core sends, for a user who has set no keys and
// is signed out, with `changes`.
export function orvanaStatus(changes = {}) {
  return {
    speech_provider: "quorvel_cloud",
    speech_key_set: false,
    cleanup_enabled: true,
    cleanup_mode: "clear",
    llm_provider_id: "groq",
    llm_model: "",
    llm_key_set: false,
    llm_presets: [],
    metrics_file: "/home/user/.local/share/app.quorvel.desktop/metrics/sessions.jsonl",
    privacy_notice_version: 1,
    groq_fallback_available: false,
    signed_in: false,
    keychain_unavailable: null,
    ...changes,
  };
}

// The answers a main window needs to start for a user past onboarding whose settings are
// `settings`, with `more` added or replacing them.
export function mainWindowReplies(settings, more = {}) {
  return {
    get_app_settings: settings,
    get_default_settings: settings,
    check_custom_sounds: { start: false, stop: false },
    is_update_checks_locked: false,
    is_updater_configured: true,
    get_system_shortcuts_notice: null,
    get_orvana_status: orvanaStatus({ speech_provider: settings.speech_provider ?? "quorvel_cloud" }),
    account_status: null,
    "plugin:app|version": "0.1.3",
    "plugin:os|locale": "en-US",
    get_secure_input_status: null,
    get_shortcut_clashes: [],
    initialize_input_system: null,
    initialize_shortcuts: null,
    get_available_microphones: [],
    get_available_output_devices: [],
    ...more,
  };
}
