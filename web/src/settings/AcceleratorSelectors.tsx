import { useEffect, useState } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { commands, type AvailableAccelerators, type OrtAcceleratorSetting, type ZelcorAcceleratorSetting } from "../bindings";
import { Dropdown, type DropdownOption } from "../components/Dropdown";
import { SettingRow } from "../components/SettingRow";
import { settle } from "../store/outcome";
import { settingsStore, useSettings } from "../store/useSettings";

/** A device's memory: gigabytes with one decimal from 1024 MB up, else whole megabytes. */
export function memoryText(totalMb: number): string {
  return totalMb >= 1024 ? `${(totalMb / 1024).toFixed(1)} GB` : `${Math.round(totalMb)} MB`;
}

export function zelcorOptions(available: AvailableAccelerators, t: TFunction): DropdownOption[] {
  const options: DropdownOption[] = [];
  if (available.transcribe.includes("auto")) options.push({ value: "auto", label: t("settings.advanced.acceleration.gpuDevice.auto") });
  if (available.transcribe.includes("gpu")) {
    for (const device of available.gpu_devices) {
      options.push({ value: `gpu:${device.id}`, label: `${device.name} (${memoryText(device.total_vram_mb)})` });
    }
  }
  if (available.transcribe.includes("cpu")) options.push({ value: "cpu", label: "CPU" });
  return options;
}

/** The engine choice as a drop-down value. */
export function zelcorChoice(accelerator: ZelcorAcceleratorSetting | undefined, device: string | null | undefined): string {
  if (accelerator === "cpu") return "cpu";
  if (accelerator === "gpu" && device) return `gpu:${device}`;
  return "auto";
}

/** A drop-down value as the accelerator and device to store. */
export function splitZelcorChoice(value: string): { accelerator: ZelcorAcceleratorSetting; device: string | null } {
  if (value === "cpu") return { accelerator: "cpu", device: null };
  if (value.startsWith("gpu:")) return { accelerator: "gpu", device: value.slice(4) };
  return { accelerator: "auto", device: null };
}

const ortLabels: Record<string, string> = { auto: "Auto", cpu: "CPU", cuda: "CUDA", directml: "DirectML", rocm: "ROCm" };

export function ortOptions(available: string[]): DropdownOption[] {
  const values = available.includes("auto") ? available : ["auto", ...available];
  return values.map((value) => ({ value, label: ortLabels[value] ?? value }));
}

/** The hardware accelerators of the two local engines, as this build offers them. */
export function AcceleratorSelectors({ grouped = false }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdatingKey } = useSettings();
  const [available, setAvailable] = useState<AvailableAccelerators | null>(null);

  useEffect(() => {
    let current = true;
    void settle(() => commands.getAvailableAccelerators()).then((outcome) => {
      if (!current) return;
      if (outcome.ok) setAvailable(outcome.value);
      else console.error("Failed to load the accelerators:", outcome.error);
    });
    return () => {
      current = false;
    };
  }, []);

  if (!available) return null;
  const options = zelcorOptions(available, t);
  const choice = zelcorChoice(getSetting("zelcor_accelerator"), getSetting("zelcor_gpu_device"));
  const selected = options.some((o) => o.value === choice) ? choice : options[0]?.value;
  const ort = ortOptions(available.ort);

  // The device is written first; when the accelerator is then refused, the device is put back so
  // that the stored pair stays one the user chose.
  const choose = async (value: string) => {
    const { accelerator, device } = splitZelcorChoice(value);
    const previousDevice = getSetting("zelcor_gpu_device") ?? null;
    await updateSetting("zelcor_gpu_device", device);
    if ((settingsStore.getState().settings?.zelcor_gpu_device ?? null) !== device) return;
    await updateSetting("zelcor_accelerator", accelerator);
    if (settingsStore.getState().settings?.zelcor_accelerator !== accelerator) await updateSetting("zelcor_gpu_device", previousDevice);
  };

  return (
    <>
      <SettingRow
        title={t("settings.advanced.acceleration.transcribe.title")}
        description={t("settings.advanced.acceleration.transcribe.description")}
        grouped={grouped}
      >
        <Dropdown
          options={options}
          selectedValue={selected}
          disabled={isUpdatingKey("zelcor_gpu_device") || isUpdatingKey("zelcor_accelerator")}
          onSelect={(value) => void choose(value)}
        />
      </SettingRow>
      {ort.length > 2 && (
        <SettingRow title={t("settings.advanced.acceleration.ort.title")} description={t("settings.advanced.acceleration.ort.description")} grouped={grouped}>
          <Dropdown
            options={ort}
            selectedValue={getSetting("ort_accelerator") ?? "auto"}
            disabled={isUpdatingKey("ort_accelerator")}
            onSelect={(value) => void updateSetting("ort_accelerator", value as OrtAcceleratorSetting)}
          />
        </SettingRow>
      )}
    </>
  );
}
