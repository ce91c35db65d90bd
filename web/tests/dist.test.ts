// @vitest-environment node
import { describe, expect, it } from "vitest";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

// Checks the built web application that the executable embeds (`npm run build` makes it).
const dist = process.env.QUORVEL_WEB_DIST ?? fileURLToPath(new URL("../dist", import.meta.url));
const built = existsSync(join(dist, "index.html"));
if (!built && process.env.CI === "true") {
  throw new Error(`no built web application in ${dist}: run npm run build first`);
}

const ranges = {
  latin:
    "U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD",
  "latin-ext":
    "U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF",
  vietnamese:
    "U+0102-0103,U+0110-0111,U+0128-0129,U+0168-0169,U+01A0-01A1,U+01AF-01B0,U+0300-0301,U+0303-0304,U+0308-0309,U+0323,U+0329,U+1EA0-1EF9,U+20AB",
};

// [family, file stem, weight, subset] in the order the main style sheet declares them.
const faces: [string, string, number, keyof typeof ranges][] = [
  ...[400, 500, 600, 700].flatMap((w) =>
    (["latin-ext", "latin"] as const).map((s): [string, string, number, keyof typeof ranges] => ["Urbanist", "urbanist", w, s]),
  ),
  ...[400, 700].flatMap((w) =>
    (["vietnamese", "latin-ext", "latin"] as const).map((s): [string, string, number, keyof typeof ranges] => [
      "Space Mono",
      "space-mono",
      w,
      s,
    ]),
  ),
];

const read = (path: string) => readFileSync(join(dist, path), "utf8");
const assets = built ? readdirSync(join(dist, "assets")).sort() : [];
const one = (pattern: RegExp) => {
  const found = assets.filter((name) => pattern.test(name));
  expect(found, String(pattern)).toHaveLength(1);
  return `/assets/${found[0]}`;
};

describe.skipIf(!built)("built web application", () => {
  it("holds two pages, three scripts, two style sheets, the mascot and 28 font files", () => {
    const byKind = (ext: string) => assets.filter((name) => name.endsWith(ext));
    expect(existsSync(join(dist, "src/overlay/index.html"))).toBe(true);
    expect(byKind(".js").map((n) => n.replace(/-[\w-]{8}\.js$/, ""))).toEqual(["main", "overlay", "theme"]);
    expect(byKind(".css").map((n) => n.replace(/-[\w-]{8}\.css$/, ""))).toEqual(["main", "overlay"]);
    expect(byKind(".png")).toHaveLength(1);
    expect(byKind(".woff2")).toHaveLength(14);
    expect(byKind(".woff")).toHaveLength(14);
    expect(assets).toHaveLength(3 + 2 + 1 + 28);
    for (const name of assets) expect(name).toMatch(/^[a-z-]+(-\d00-normal)?-[\w-]{8}\.(js|css|png|woff2?)$/);
  });

  it.each([
    ["index.html", "main", "Quorvel"],
    ["src/overlay/index.html", "overlay", "Recording Overlay"],
  ])("%s loads its own script and style sheet and preloads the shared chunk", (page, name, title) => {
    const html = read(page);
    expect(html).toContain('<html lang="en" dir="ltr">');
    expect(html).toContain(`<title>${title}</title>`);
    expect(html).toContain(`<script type="module" crossorigin src="${one(new RegExp(`^${name}-.*\\.js$`))}"></script>`);
    expect(html).toContain(`<link rel="modulepreload" crossorigin href="${one(/^theme-.*\.js$/)}">`);
    expect(html).toContain(`<link rel="stylesheet" crossorigin href="${one(new RegExp(`^${name}-.*\\.css$`))}">`);
    expect(html).toContain('<div id="root"></div>');
  });

  it("main style sheet declares the 14 faces in order, woff2 before woff, with their ranges", () => {
    const css = read(one(/^main-.*\.css$/));
    const declared = [...css.matchAll(/@font-face\{([^}]*)\}/g)].map((m) => m[1]);
    expect(declared).toHaveLength(faces.length);
    faces.forEach(([family, stem, weight, subset], i) => {
      const face = declared[i];
      const file = `${stem}-${subset}-${weight}-normal`;
      expect(face).toMatch(new RegExp(`^font-family:"?${family}"?;`));
      expect(face).toContain("font-style:normal;");
      expect(face).toContain("font-display:swap;");
      expect(face).toContain(`font-weight:${weight};`);
      expect(face).toMatch(
        new RegExp(`src:url\\(/assets/${file}-[\\w-]{8}\\.woff2\\) format\\("woff2"\\),url\\(/assets/${file}-[\\w-]{8}\\.woff\\) format\\("woff"\\)`),
      );
      expect(face).toContain(`unicode-range:${ranges[subset]}`);
    });
    for (const font of assets.filter((n) => /\.woff2?$/.test(n))) expect(css).toContain(`/assets/${font})`);
  });

  it("overlay style sheet has the colour tokens and no font face", () => {
    const css = read(one(/^overlay-.*\.css$/));
    expect(css).not.toContain("@font-face");
    expect(css).not.toContain(".woff");
    expect(css).toMatch(/--light-color-text: ?#141414/);
    expect(css).toMatch(/--color-frame: ?#0c0c0d/);
  });

  it("mascot is a 192 x 192 8-bit RGBA PNG used by the main script", () => {
    const path = one(/^fox-.*\.png$/);
    const png = readFileSync(join(dist, path));
    expect(png.subarray(0, 8).toString("hex")).toBe("89504e470d0a1a0a");
    expect(png.subarray(12, 16).toString("ascii")).toBe("IHDR");
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([192, 192, 8, 6]);
    expect(read(one(/^main-.*\.js$/))).toContain(path);
  });

  it("shared chunk holds the framework and the catalogue, not the page scripts", () => {
    const theme = read(one(/^theme-.*\.js$/));
    expect(theme).toContain("Parakeet V2");
    expect(theme).toContain("共 {{count}} 个词条");
    expect(theme).toContain("__REACT_DEVTOOLS_GLOBAL_HOOK__");
    for (const page of [/^overlay-.*\.js$/, /^main-.*\.js$/]) {
      const script = read(one(page));
      expect(script).not.toContain("__REACT_DEVTOOLS_GLOBAL_HOOK__");
      expect(script).not.toContain("Parakeet V2");
      expect(script.length).toBeLessThan(theme.length / 4);
    }
  });
});
