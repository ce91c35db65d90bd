import { setTransport, type Transport } from "../bindings";

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

/**
 * An in-memory shell for page tests: commands answer from handlers (a handler may throw
 * or return a promise), every call is recorded, and events reach the page's listeners.
 */
export class FakeShell implements Transport {
  readonly calls: Call[] = [];
  private handlers = new Map<string, Handler>();
  private callbacks = new Map<number, (event: never) => void>();
  private listeners = new Map<number, { event: string; callback: number }>();
  private nextId = 1;

  constructor() {
    this.handlers.set("plugin:event|listen", (args) => {
      const id = this.nextId++;
      this.listeners.set(id, { event: args.event as string, callback: args.handler as number });
      return id;
    });
    this.handlers.set("plugin:event|unlisten", (args) => {
      this.listeners.delete(args.eventId as number);
      return null;
    });
  }

  /** Answers `command` with `handler`; returns the shell for chaining. */
  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  /** Holds the next replies of `command` until the returned functions settle them. */
  defer(command: string): { resolve(value: unknown): void; reject(error: unknown): void }[] {
    const pending: { resolve(value: unknown): void; reject(error: unknown): void }[] = [];
    this.on(command, () => new Promise((resolve, reject) => pending.push({ resolve, reject })));
    return pending;
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  /** Delivers an event from the core to every listener of its name. */
  emit(event: string, payload: unknown): void {
    for (const [id, listener] of this.listeners) {
      if (listener.event !== event) continue;
      const callback = this.callbacks.get(listener.callback);
      callback?.({ event, id, payload } as never);
    }
  }

  async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    if (!command.startsWith("plugin:event|")) this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (!handler) throw new Error(`no handler for ${command}`);
    return (await handler(args)) as T;
  }

  transformCallback(callback: (event: never) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, callback);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }
}

/** Installs a fresh fake shell as the page's transport. */
export function installFakeShell(): FakeShell {
  const shell = new FakeShell();
  setTransport(shell);
  return shell;
}

/** Lets every settled promise run its continuations. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}
