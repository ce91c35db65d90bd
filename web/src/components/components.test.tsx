import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import type { ReactElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { Dropdown, type DropdownOption } from "./Dropdown";
import { SettingRow } from "./SettingRow";
import { ToggleSwitch } from "./ToggleSwitch";

afterEach(cleanup);

function draw(element: ReactElement) {
  return render(<I18nextProvider i18n={i18n}>{element}</I18nextProvider>);
}

const options: DropdownOption[] = [
  { value: "tiny", label: "Tiny" },
  { value: "large", label: "Large", disabled: true },
  { value: "turbo", label: "Turbo", description: "Fastest" },
];

describe("Dropdown", () => {
  it("shows the placeholder, calls onOpen and lists the options", () => {
    const onOpen = vi.fn();
    draw(<Dropdown options={options} selectedValue={null} onSelect={() => {}} onOpen={onOpen} />);
    fireEvent.click(screen.getByRole("button", { name: "Select an option..." }));
    expect(onOpen).toHaveBeenCalledOnce();
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Tiny", "Large", "TurboFastest"]);
  });

  it("ignores disabled options and closes on a choice", () => {
    const onSelect = vi.fn();
    draw(<Dropdown options={options} selectedValue="tiny" onSelect={onSelect} />);
    fireEvent.click(screen.getByRole("button", { name: "Tiny" }));
    fireEvent.click(screen.getByRole("option", { name: "Large" }));
    expect(onSelect).not.toHaveBeenCalled();
    expect(screen.getByRole("listbox")).toBeTruthy();
    expect(screen.getByRole("option", { name: "Tiny" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("option", { name: /Turbo/ }));
    expect(onSelect).toHaveBeenCalledWith("turbo");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("says when there is nothing to choose and closes on a press outside", () => {
    draw(
      <div>
        <span>outside</span>
        <Dropdown options={[]} selectedValue={null} onSelect={() => {}} placeholder="Pick" />
      </div>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Pick" }));
    expect(screen.getByText("No options found")).toBeTruthy();
    fireEvent.mouseDown(screen.getByText("No options found"));
    expect(screen.getByRole("listbox")).toBeTruthy();
    fireEvent.mouseDown(screen.getByText("outside"));
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("does not open while disabled", () => {
    draw(<Dropdown options={options} selectedValue="tiny" onSelect={() => {}} disabled />);
    fireEvent.click(screen.getByRole("button", { name: "Tiny" }));
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("SettingRow", () => {
  it("toggles its tooltip with Enter and Space and closes on a press outside", () => {
    draw(
      <div>
        <span>elsewhere</span>
        <SettingRow title="Sounds" description="Plays a sound when recording starts." />
      </div>,
    );
    const icon = screen.getByRole("button", { name: "More information" });
    fireEvent.keyDown(icon, { key: "Enter" });
    expect(screen.getByRole("tooltip").textContent).toBe("Plays a sound when recording starts.");
    fireEvent.keyDown(icon, { key: " " });
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.click(icon);
    expect(screen.getByRole("tooltip")).toBeTruthy();
    fireEvent.mouseDown(screen.getByText("elsewhere"));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("shows an inline description under the title without an icon", () => {
    draw(<SettingRow title="Sounds" description="Plays a sound." descriptionMode="inline" />);
    expect(screen.getByText("Plays a sound.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "More information" })).toBeNull();
  });
});

describe("ToggleSwitch", () => {
  it.each([
    ["enabled", {}, true, false],
    ["disabled", { disabled: true }, false, false],
    ["updating", { isUpdating: true }, false, true],
  ])("%s switch: reacts %s, spinner %s", (_name, state, reacts, spinner) => {
    const onChange = vi.fn();
    draw(<ToggleSwitch checked={false} onChange={onChange} label="Sounds" {...state} />);
    fireEvent.click(screen.getByRole("switch"));
    expect(onChange.mock.calls).toEqual(reacts ? [[true]] : []);
    expect(screen.queryByRole("status") !== null).toBe(spinner);
  });
});
