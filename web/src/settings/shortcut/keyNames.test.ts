import { describe, expect, it } from "vitest";
import { bindingFromKeys, formatBinding, keyNameFromEvent, type KeyboardNames, type KeyLike } from "./keyNames";

describe("keyNameFromEvent", () => {
  it.each<[KeyLike, string]>([
    [{ code: "KeyA", key: "a" }, "a"],
    [{ code: "KeyK", key: "K" }, "k"],
    [{ code: "Digit7", key: "&" }, "7"],
    [{ code: "Numpad5", key: "5" }, "numpad 5"],
    [{ code: "F5" }, "f5"],
    [{ code: "F12" }, "f12"],
    [{ code: "ShiftRight" }, "shift"],
    [{ code: "ControlLeft" }, "ctrl"],
    [{ code: "AltLeft", key: "Alt" }, "option"],
    [{ code: "MetaRight", key: "Meta" }, "command"],
    [{ code: "OSLeft" }, "command"],
    [{ code: "Space", key: " " }, "space"],
    [{ code: "Escape" }, "esc"],
    [{ code: "ArrowLeft" }, "left"],
    [{ code: "ContextMenu" }, "menu"],
    [{ code: "NumpadAdd" }, "numpad +"],
    [{ code: "NumpadDecimal" }, "numpad ."],
    [{ code: "Backquote", key: "`" }, "`"],
    [{ code: "Backslash" }, "\\"],
    [{ code: "Quote" }, "'"],
    [{ code: "BracketLeft" }, "["],
    [{ code: "IntlBackslash" }, "intlbackslash"],
    [{ code: "", key: "Alt" }, "option"],
    [{ key: "Meta" }, "command"],
    [{ key: " " }, "space"],
    [{ key: "ArrowDown" }, "down"],
    [{ key: "Q" }, "q"],
    [{ keyCode: 229 }, "unknown-229"],
    [{}, "unknown-0"],
  ])("%j → %s", (event, name) => {
    expect(keyNameFromEvent(event)).toBe(name);
  });
});

describe("bindingFromKeys", () => {
  it.each([
    [["shift", "k"], "shift+k"],
    [["k", "shift"], "shift+k"],
    [["k", "ctrl", "space", "shift"], "ctrl+shift+k+space"],
    [["shift"], "shift"],
    [["Command", "a"], "Command+a"],
  ])("%j → %s", (keys, binding) => {
    expect(bindingFromKeys(keys)).toBe(binding);
  });
});

describe("formatBinding", () => {
  it.each([
    ["", ""],
    ["option+space", "Option + Space"],
    ["command_left+shift+k", "Left Command + Shift + K"],
    ["super+a", "Command + A"],
    ["meta_right+f5", "Right Command + F5"],
    ["ctrl+numpad 5", "Ctrl + Numpad 5"],
    ["capslock", "Caps Lock"],
    ["fn+pageup", "fn + Page Up"],
    ["shift+printscreen", "Shift + Print Screen"],
    ["option_right", "Right Option"],
    ["ctrl+`", "Ctrl + `"],
  ])("%j shows %j", (binding, shown) => {
    expect(formatBinding(binding)).toBe(shown);
  });

  it.each<[string, KeyboardNames, string]>([
    ["option+space", "linux", "Alt + Space"],
    ["ctrl+alt+space", "linux", "Ctrl + Alt + Space"],
    ["option_right+command_left+k", "linux", "Right Alt + Left Super + K"],
    ["super+a", "linux", "Super + A"],
    ["command+shift+f5", "windows", "Win + Shift + F5"],
    ["alt+space", "macos", "Option + Space"],
    ["ctrl+meta+v", "macos", "Ctrl + Command + V"],
  ])("%j shows on %s as %j", (binding, os, shown) => {
    expect(formatBinding(binding, os)).toBe(shown);
  });
});
