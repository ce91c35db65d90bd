// Key names of shortcut texts ("option+space"): read from key events, ordered and shown.

import { osType } from "../../foundation/platform";

const fixedCodeNames: Record<string, string> = {
  ShiftLeft: "shift",
  ShiftRight: "shift",
  ControlLeft: "ctrl",
  ControlRight: "ctrl",
  AltLeft: "option",
  AltRight: "option",
  MetaLeft: "command",
  MetaRight: "command",
  OSLeft: "command",
  OSRight: "command",
  CapsLock: "capslock",
  Tab: "tab",
  Enter: "enter",
  Space: "space",
  Backspace: "backspace",
  Delete: "delete",
  Escape: "esc",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Home: "home",
  End: "end",
  PageUp: "pageup",
  PageDown: "pagedown",
  Insert: "insert",
  PrintScreen: "printscreen",
  ScrollLock: "scrolllock",
  Pause: "pause",
  ContextMenu: "menu",
  NumpadMultiply: "numpad *",
  NumpadAdd: "numpad +",
  NumpadSubtract: "numpad -",
  NumpadDecimal: "numpad .",
  NumpadDivide: "numpad /",
  NumLock: "numlock",
  Semicolon: ";",
  Equal: "=",
  Comma: ",",
  Minus: "-",
  Period: ".",
  Slash: "/",
  Backquote: "`",
  BracketLeft: "[",
  Backslash: "\\",
  BracketRight: "]",
  Quote: "'",
};

const fixedKeyNames: Record<string, string> = {
  Control: "ctrl",
  Alt: "option",
  Shift: "shift",
  Meta: "command",
  OS: "command",
  CapsLock: "capslock",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Escape: "esc",
  " ": "space",
};

export interface KeyLike {
  code?: string;
  key?: string;
  keyCode?: number;
}

/** The shortcut name of the key an event reports: by its physical code, else its key value. */
export function keyNameFromEvent(event: KeyLike): string {
  const code = event.code;
  if (code) {
    if (/^F\d+$/.test(code)) return code.toLowerCase();
    const letter = /^Key([A-Z])$/.exec(code);
    if (letter) return letter[1].toLowerCase();
    const digit = /^Digit(\d)$/.exec(code);
    if (digit) return digit[1];
    const numpad = /^Numpad(\d)$/.exec(code);
    if (numpad) return `numpad ${numpad[1]}`;
    return fixedCodeNames[code] ?? code.toLowerCase();
  }
  if (event.key) return fixedKeyNames[event.key] ?? event.key.toLowerCase();
  return `unknown-${event.keyCode ?? 0}`;
}

const modifierNames = new Set(["ctrl", "control", "shift", "alt", "option", "meta", "command", "cmd", "super", "win", "windows"]);

export function isModifierName(name: string): boolean {
  return modifierNames.has(name.toLowerCase());
}

/** A binding text of the recorded keys: modifiers first, press order kept within each class. */
export function bindingFromKeys(keys: string[]): string {
  return [...keys.filter(isModifierName), ...keys.filter((k) => !isModifierName(k))].join("+");
}

const spelledKeyNames: Record<string, string> = {
  capslock: "Caps Lock",
  numlock: "Num Lock",
  pageup: "Page Up",
  pagedown: "Page Down",
  printscreen: "Print Screen",
  scrolllock: "Scroll Lock",
};

export function formatKeyName(name: string): string {
  if (name === "fn") return "fn";
  if (/^f\d+$/.test(name) || [...name].length === 1) return name.toUpperCase();
  return spelledKeyNames[name] ?? name.replace(/(^|\s)(\S)/g, (_all, space: string, first: string) => space + first.toUpperCase());
}

/** Which keyboard's names a binding is shown with; "unknown" keeps the names as written. */
export type KeyboardNames = ReturnType<typeof osType>;

/** The name of the Option/Alt or Command/Super modifier on `os`'s keyboards; null for other keys. */
export function modifierLabel(name: string, os: KeyboardNames): string | null {
  const option = name === "option" || name === "alt";
  const command = name === "command" || name === "cmd" || name === "super" || name === "meta";
  if (!option && !command) return null;
  if (os === "macos") return option ? "Option" : "Command";
  if (os === "linux") return option ? "Alt" : "Super";
  if (os === "windows") return option ? "Alt" : "Win";
  return null;
}

function formatPart(part: string, os: KeyboardNames): string {
  const command = /^(super|meta)(_left|_right)?$/.exec(part);
  if (command) part = `command${command[2] ?? ""}`;
  const side = /^(.+)_(left|right)$/.exec(part);
  if (side) return `${side[2] === "left" ? "Left" : "Right"} ${formatPart(side[1], os)}`;
  return modifierLabel(part, os) ?? formatKeyName(part);
}

/**
 * A binding text as shown to the user with the names of `os`'s keyboards: "option+space" reads
 * "Option + Space" on a Mac and "Alt + Space" on Linux. The stored text is not changed.
 */
export function formatBinding(binding: string, os: KeyboardNames = osType()): string {
  if (!binding) return "";
  return binding.split("+").map((part) => formatPart(part, os)).join(" + ");
}
