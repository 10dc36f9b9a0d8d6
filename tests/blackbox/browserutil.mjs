// What the browser tests share: Debian's Chromium, where screenshots go, and
// pages that report their console errors and uncaught exceptions.
import fs from 'node:fs';
import path from 'node:path';

export const CHROMIUM = process.env.QUENARA_CHROMIUM || '/usr/bin/chromium';
export const SKIP = fs.existsSync(CHROMIUM) ? false : `${CHROMIUM} is missing (scripts/install-deps installs chromium)`;
// output/ beside this file and, when it is set, $QUENARA_SCREENSHOT_DIR.
export const SHOT_DIRS = [path.join(import.meta.dirname, 'output'), process.env.QUENARA_SCREENSHOT_DIR].filter(Boolean);
export const PHONE = { width: 390, height: 844 };
export const DESKTOP = { width: 1366, height: 900 };

export async function screenshot(page, name, options = {}) {
  const image = await page.screenshot(options);
  for (const dir of SHOT_DIRS) {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, name), image);
  }
}

// A new page of `context` at `viewport`; its console errors go to
// `consoleErrors` and its uncaught exceptions to `pageErrors`.
export async function openPage(context, viewport, { consoleErrors, pageErrors }) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  page.on('console', (msg) => {
    if (msg.type() === 'error') consoleErrors.push(msg.text());
  });
  page.on('pageerror', (err) => pageErrors.push(err.message));
  return page;
}
