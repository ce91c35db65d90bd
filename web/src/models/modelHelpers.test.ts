import { describe, expect, it } from "vitest";
import i18n from "../i18n";
import { LANGUAGE_OPTIONS, languageLabel, languageSummary, supportsLanguage } from "./modelLanguages";
import { formatModelSize, quantizationLabel } from "./modelSize";
import { isLegacyModel, modelDescription, modelDisplayName } from "./modelText";
import { model } from "./testModels";

const en = i18n.getFixedT("en");
const zh = i18n.getFixedT("zh");

describe("formatModelSize", () => {
  it.each([
    [1536, "1.5 GB"],
    [1024, "1.0 GB"],
    [10240, "10 GB"],
    [50, "50.0 MB"],
    [95.5, "95.5 MB"],
    [150, "150 MB"],
    [99.96, "100.0 MB"],
    [0, "Unknown size"],
    [-5, "Unknown size"],
    [Number.NaN, "Unknown size"],
    [Number.POSITIVE_INFINITY, "Unknown size"],
    [undefined, "Unknown size"],
  ])("%s MB → %s", (size, shown) => {
    expect(formatModelSize(size)).toBe(shown);
  });
});

describe("quantizationLabel", () => {
  it.each([
    ["whisper-small-q4_k_m.gguf", "Q4_K_M"],
    ["model.bf16.gguf", "BF16"],
    ["model_F16.GGUF", "F16"],
    ["model-f32.gguf", "F32"],
    ["model-q8_0.gguf", "Q8_0"],
    ["model.Q5.gguf", "Q5"],
    ["model-iq4_xs.gguf", "IQ4_XS"],
    ["model.gguf", undefined],
    ["model-q4_k_m.bin", undefined],
    ["modelq4.gguf", undefined],
  ])("%s → %s", (filename, label) => {
    expect(quantizationLabel(filename)).toBe(label);
  });
});

describe("languages", () => {
  it("has the 102 rows with automatic detection first", () => {
    expect(LANGUAGE_OPTIONS).toHaveLength(102);
    expect(LANGUAGE_OPTIONS[0]).toEqual({ value: "auto", label: "Auto Detect" });
    expect(LANGUAGE_OPTIONS.at(-1)).toEqual({ value: "su", label: "Sundanese" });
    expect(new Set(LANGUAGE_OPTIONS.map((o) => o.value)).size).toBe(102);
  });

  it.each([
    [["en-US", "en-GB", "nb"], "2 languages"],
    [["zh-TW"], "Chinese (Mandarin) only"],
    [["xx-YY"], "xx only"],
    [["fil", "tl-PH"], "Filipino (Tagalog) only"],
    [[], "0 languages"],
  ])("summary of %j is %s", (codes, summary) => {
    expect(languageSummary(codes, en)).toBe(summary);
  });

  it.each([
    ["no", ["nb"], true],
    ["tl", ["fil"], true],
    ["en", ["en-US"], true],
    ["en-GB", ["en"], true],
    ["de", ["en", "fr"], false],
  ])("filter %s on %j keeps it: %s", (code, listed, kept) => {
    expect(supportsLanguage(model("m", { supported_languages: listed }), code)).toBe(kept);
  });

  it("labels a regional code by its base and knows no label for an unknown one", () => {
    expect(languageLabel("pt-BR")).toBe("Portuguese");
    expect(languageLabel("nb")).toBe("Norwegian");
    expect(languageLabel("xx")).toBeUndefined();
  });
});

describe("model texts", () => {
  it("takes catalogue names and descriptions before the model's own", () => {
    const catalogued = model("parakeet-tdt-0.6b-v3", { name: "parakeet v3 raw", description: "raw text" });
    expect(modelDisplayName(catalogued, en)).toBe("Parakeet V3");
    expect(modelDescription(catalogued, en)).toBe("Fast and accurate");
    expect(modelDescription(catalogued, zh)).toBe("快速且准确");
    const unknown = model("my-model", { name: "My Model", description: "Mine" });
    expect(modelDisplayName(unknown, en)).toBe("My Model");
    expect(modelDescription(unknown, en)).toBe("Mine");
  });

  it("describes a custom model as unsupported, even a catalogued id", () => {
    expect(modelDescription(model("small", { is_custom: true }), en)).toBe("Not officially supported");
    expect(modelDescription(model("mine.gguf", { is_custom: true }), zh)).toBe("非官方支持");
  });

  it("calls only models from a plain address legacy", () => {
    expect(isLegacyModel(model("old", { source: { Url: { url: "https://example.invalid/old.bin", sha256: null } } }))).toBe(true);
    expect(isLegacyModel(model("hub"))).toBe(false);
    expect(isLegacyModel(model("local", { source: "Local" }))).toBe(false);
  });
});
