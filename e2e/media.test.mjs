// Audio and video in the real program: media play through the asset scheme's GStreamer source inside the
// sandboxed web process. An MP3 shows its cover and tags and plays; an MP4 seeks to 90 % and plays on, and
// turns; an Ogg file whose demuxer GStreamer lacks is decoded by the page and played as WAV.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { openInEnglish, repoRoot, tempDir, waitFor } from "./harness.mjs";

const FIXTURES = path.join(repoRoot, "tests", "fixtures", "media");

// Starts the program in English and opens a copy of a fixture in the user's music folder, as a file dropped
// on the window. (The test's own folder holds WebKit's runtime folder, which the sandbox cannot expose.)
async function openFixture(t, name, { env = {} } = {}) {
  const dir = tempDir();
  const file = path.join(dir, "home", "Music", name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.copyFileSync(path.join(FIXTURES, name), file);
  return openInEnglish(t, file, { dir, env });
}

// Starts playing the element (muted: there is no sound card) and waits until its time has moved past `from`
// by half a second, or it ended.
async function playsOn(driver, selector, from = 0) {
  await driver.executeScript(`const m = document.querySelector(arguments[0]); m.muted = true; m.play().catch(() => {});`, selector);
  return waitFor(
    () =>
      driver.executeScript(
        `const m = document.querySelector(arguments[0]);
         return m && !m.error && (m.ended || m.currentTime > arguments[1] + 0.5) ? m.currentTime : null;`,
        selector,
        from,
      ),
    60000,
    `${selector} playing on from ${from}`,
  );
}

async function mediaState(driver, selector) {
  return driver.executeScript(
    `const m = document.querySelector(arguments[0]);
     return m ? { src: m.currentSrc, ready: m.readyState, duration: m.duration, error: m.error && m.error.code } : null;`,
    selector,
  );
}

test("an MP3 shows its cover and tags and plays", async (t) => {
  const { driver } = await openFixture(t, "song.mp3");
  const cover = await waitFor(
    () =>
      driver.executeScript(`const img = document.querySelector("img.vesk-audio-cover");
        return img && img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight, img.alt] : null;`),
    30000,
    "the cover",
  );
  assert.deepEqual(cover, [64, 64, "Album cover"]);
  const text = await driver.executeScript(
    `return [document.querySelector(".vesk-audio-title").textContent, document.querySelector(".vesk-audio-details").textContent]`,
  );
  assert.deepEqual(text, ["Evening Tide", "Lumen Quartet · Harbour Lights"]);
  await waitFor(async () => ((await mediaState(driver, "audio"))?.ready ?? 0) >= 3, 30000, "the audio ready to play");
  const state = await mediaState(driver, "audio");
  assert.match(state.src, /^vesk-asset:\/\/localhost\/.*song\.mp3\?vesk-media-key=[0-9a-f]{32}$/);
  assert.ok(Math.abs(state.duration - 3) < 0.2, `duration ${state.duration}`);
  await playsOn(driver, "audio");
});

test("an MP4 seeks to 90 % and plays on, and turns", async (t) => {
  const { driver } = await openFixture(t, "clip.mp4");
  await waitFor(async () => ((await mediaState(driver, "video"))?.ready ?? 0) >= 3, 30000, "the video ready to play");
  const { duration, src } = await mediaState(driver, "video");
  assert.match(src, /^vesk-asset:\/\/localhost\/.*clip\.mp4\?vesk-media-key=/);
  assert.ok(duration > 7.5 && duration < 8.5, `duration ${duration}`);
  const target = duration * 0.9;
  await driver.executeScript(
    `const v = document.querySelector("video"); v.dataset.seeked = ""; v.addEventListener("seeked", () => (v.dataset.seeked = "1"), { once: true }); v.currentTime = arguments[0];`,
    target,
  );
  await waitFor(() => driver.executeScript(`return document.querySelector("video").dataset.seeked === "1"`), 30000, "the seek");
  const landed = await driver.executeScript(`return document.querySelector("video").currentTime`);
  assert.ok(Math.abs(landed - target) < 0.5, `landed at ${landed}, asked ${target}`);
  await playsOn(driver, "video", landed);

  await driver.executeScript(`document.querySelector(".vesk-video-rotate").click()`);
  const turned = await waitFor(
    () => driver.executeScript(`const v = document.querySelector("video"); return v.dataset.videoRotation === "90" ? getComputedStyle(v).transform : null;`),
    10000,
    "the turned video",
  );
  assert.notEqual(turned, "none");
});

test("an Ogg file GStreamer cannot demux is decoded by the page and plays", async (t) => {
  // Without Ogg demuxing GStreamer cannot play the file, as on a system lacking the plugin.
  const { driver } = await openFixture(t, "tone.ogg", { env: { GST_PLUGIN_FEATURE_RANK: "oggdemux:0" } });
  await waitFor(async () => (await mediaState(driver, "audio"))?.src.startsWith("blob:"), 60000, "the decoded WAV as the source");
  await waitFor(async () => ((await mediaState(driver, "audio"))?.ready ?? 0) >= 3, 30000, "the WAV ready to play");
  const { duration } = await mediaState(driver, "audio");
  assert.ok(Math.abs(duration - 2) < 0.1, `duration ${duration}`);
  await playsOn(driver, "audio");
});
