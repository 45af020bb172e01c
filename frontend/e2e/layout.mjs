// The built page in Chromium with a stand-in bridge: the layout at the
// default and the minimum window size, screenshots for a look, and checks
// that nothing overlaps or scrolls the window.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serveDist } from "./serve.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "..", "dist");
const shots = process.env.NABRISK_SHOTS ?? join(tmpdir(), "nabrisk-shots");
mkdirSync(shots, { recursive: true });
const bridge = readFileSync(join(here, "bridge.js"), "utf8");

const server = await serveDist(dist);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-background-networking", "--headless"],
});

function box(page, sel) {
  return page.locator(sel).first().boundingBox();
}

function inside(inner, outer) {
  const eps = 0.5;
  return (
    inner.x >= outer.x - eps &&
    inner.y >= outer.y - eps &&
    inner.x + inner.width <= outer.x + outer.width + eps &&
    inner.y + inner.height <= outer.y + outer.height + eps
  );
}

let failures = 0;
async function check(name, fn) {
  try {
    await fn();
    console.log(`ok   ${name}`);
  } catch (e) {
    failures++;
    console.log(`FAIL ${name}\n${e.stack ?? e}`);
  }
}

try {
  for (const [w, h] of [
    [1600, 950],
    [1100, 700],
  ]) {
    await check(`layout at ${w}x${h}`, async () => {
      const page = await browser.newPage({ viewport: { width: w, height: h } });
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      await page.addInitScript(bridge);
      await page.goto(server.url);
      await page.waitForSelector('[data-view="timeline"]');
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "ffmpeg_status"));
      await page.screenshot({ path: join(shots, `layout-${w}x${h}.png`) });

      const vp = { x: 0, y: 0, width: w, height: h };
      const scroll = await page.evaluate(() => ({
        sh: document.documentElement.scrollHeight,
        sw: document.documentElement.scrollWidth,
        bodyOverflow: getComputedStyle(document.body).overflow,
      }));
      assert.ok(scroll.sh <= h && scroll.sw <= w, `window scrolls: ${JSON.stringify(scroll)}`);
      assert.equal(scroll.bodyOverflow, "hidden");

      const top = await box(page, '[data-view="top-bar"]');
      const row = await box(page, ".main-row");
      const left = await box(page, ".left-col");
      const notes = await box(page, '[data-view="notes"]');
      const trans = await box(page, '[data-view="transcript"]');
      const timeline = await box(page, '[data-view="timeline"]');
      const player = await box(page, '[data-view="player"]');
      const transport = await box(page, '[data-view="transport"]');
      for (const [n, b] of Object.entries({ top, row, left, notes, trans, timeline, player, transport }))
        assert.ok(b && inside(b, vp), `${n} outside the window: ${JSON.stringify(b)}`);
      // Stacked top to bottom, side by side left to right.
      assert.ok(top.y + top.height <= row.y + 0.5 && row.y + row.height <= timeline.y + 0.5);
      assert.ok(Math.abs(timeline.y + timeline.height - h) < 1, "timeline reaches the bottom");
      assert.ok(left.x + left.width < notes.x && notes.x + notes.width < trans.x);
      assert.ok(Math.abs(trans.x + trans.width - w) < 1, "transcript pane reaches the right edge");
      assert.equal(Math.round(notes.width), 290);
      assert.equal(Math.round(trans.width), 430);
      assert.ok(player.y + player.height <= transport.y + 0.5);
      assert.ok(left.width > 200, `left column too narrow: ${left.width}`);

      // The message line and the drop overlay sit above everything.
      await page.evaluate(() => window.__emit("nabrisk://drag-drop", { type: "over" }));
      await page.waitForSelector(".drop-overlay");
      await page.evaluate(() => window.__emit("nabrisk://drag-drop", { type: "drop", paths: ["/tmp/notes.txt"] }));
      await page.waitForSelector(".toast");
      assert.equal(await page.locator(".drop-overlay").count(), 0);
      const toast = await box(page, ".toast");
      assert.ok(inside(toast, vp));
      await page.screenshot({ path: join(shots, `toast-${w}x${h}.png`) });

      await page.locator(".top-bar button", { hasText: "About" }).click();
      await page.waitForSelector('[data-view="about"]');
      assert.match(await page.locator('[data-view="about"]').innerText(), /v26\.0\.3/);
      await page.screenshot({ path: join(shots, `about-${w}x${h}.png`) });

      // Splitter: dragging the first one right narrows the notes pane, down to 160.
      const split = await box(page, ".splitter");
      await page.keyboard.press("Escape");
      await page.locator('[data-view="about"]').locator("button", { hasText: "Close" }).click();
      await page.mouse.move(split.x + 2, split.y + 50);
      await page.mouse.down();
      await page.mouse.move(split.x + 400, split.y + 50, { steps: 4 });
      await page.mouse.up();
      assert.equal(Math.round((await box(page, '[data-view="notes"]')).width), 160);

      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  await check("import as editor dialog at 1100x700", async () => {
    const page = await browser.newPage({ viewport: { width: 1100, height: 700 } });
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.addInitScript(() => {
      const dir = "/home/editor/projects/season-two/episode-04";
      const clip = (id, name, duration) => ({
        id,
        path: "D:/Recordings/2026/December/Shoot day 1/" + name,
        name,
        duration,
        width: 1920,
        height: 1080,
        fps: 25,
        audioTracks: [],
        processed: true,
      });
      window.__E2E_ANSWERS__ = {
        "plugin:dialog|open": dir + "/show.nbproj",
        load_project: {
          version: 1,
          clips: [
            clip("c1", "interview-camera-a-2026-12-01-take-03.mp4", 754),
            clip("c2", "broll.mov", 61),
            clip("c3", "a-very-long-name-for-a-clip-recorded-on-the-second-camera-angle.mkv", 3725),
          ],
          notes: [],
          beepTrack: null,
          trackNames: {},
        },
        file_exists: ({ path }) => path === dir + "/media/interview-camera-a-2026-12-01-take-03.mp4",
      };
    });
    await page.addInitScript(bridge);
    await page.goto(server.url);
    await page.locator(".top-bar button", { hasText: "Import as Editor" }).click();
    await page.waitForSelector('[data-view="relink"]');
    await page.screenshot({ path: join(shots, "relink-1100x700.png") });
    const text = await page.locator('[data-view="relink"]').innerText();
    assert.match(text, /2 clip\(s\) still need a file\./);
    // The resolved path is cut at its start: its end (the file name) shows.
    const tail = await page.locator(".relink-path.ok").evaluate((el) => {
      const r = el.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(el);
      const t = range.getBoundingClientRect();
      return { boxRight: r.right, textRight: t.right, cut: el.scrollWidth > el.clientWidth };
    });
    assert.ok(tail.cut, "the long path should be cut");
    assert.ok(tail.textRight <= tail.boxRight + 1, `file name cut off: ${JSON.stringify(tail)}`);
    const modal = await box(page, '[data-view="relink"]');
    assert.ok(inside(modal, { x: 0, y: 0, width: 1100, height: 700 }));
    assert.deepEqual(errors, []);
    await page.close();
  });
} finally {
  await browser.close();
  await server.close();
}

console.log(`screenshots in ${shots}`);
if (failures) process.exit(1);
