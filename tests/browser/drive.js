// Drives headless chromium through a list of steps on an HTML report and
// prints what they saw as one JSON object:
//   node drive.js STEPS.json
// STEPS.json holds an array of steps, each one of
//   {"open": PATH}                  load the file, wait until the report is ready
//   {"click": SELECTOR}             a real mouse click on the first match
//   {"press": KEY}                  a key press on the focused element
//   {"type": TEXT}                  the text typed, key by key, into it
//   {"viewport": "WIDTHxHEIGHT"}    the window resized
//   {"eval": EXPRESSION}            its JSON value in the page
//   {"screenshot": PATH}
//   {"colorScheme": "light" | "dark"}   the system theme the page sees
// A step with "until": EXPRESSION also waits until that is true in the
// page. Each step's result is its value or, for the others, the seconds
// it took up to the next painted frame. The output:
//   {"results": [...], "console": [...], "errors": [...], "requests": [...]}
// "requests" lists every URL the page asked for besides its own file.
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (e) { /* next */ }
    }
  }
  return '/usr/bin/chromium';
}

async function painted(page) {
  await page.evaluate(() => new Promise((done) => {
    requestAnimationFrame(() => requestAnimationFrame(done));
  }));
}

async function run(steps) {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update',
                '--disable-sync'];
  // Chromium refuses to start as root with its sandbox.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: findChromium(), args });
  const out = { results: [], console: [], errors: [], requests: [] };
  try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    page.setDefaultTimeout(60000);
    let own = '';
    page.on('console', (m) => out.console.push(m.type() + ': ' + m.text()));
    page.on('pageerror', (e) => out.errors.push(String(e)));
    page.on('request', (r) => { if (r.url() !== own) out.requests.push(r.url()); });
    for (const step of steps) {
      const start = process.hrtime.bigint();
      let value = null;
      if (step.open !== undefined) {
        own = 'file://' + path.resolve(step.open);
        await page.goto(own, { waitUntil: 'commit' });
        await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
      } else if (step.click !== undefined) {
        await page.click(step.click);
      } else if (step.press !== undefined) {
        await page.keyboard.press(step.press);
      } else if (step.type !== undefined) {
        await page.keyboard.type(step.type);
      } else if (step.viewport !== undefined) {
        const [width, height] = step.viewport.split('x').map(Number);
        await page.setViewportSize({ width: width, height: height });
      } else if (step.eval !== undefined) {
        value = await page.evaluate(step.eval);
      } else if (step.colorScheme !== undefined) {
        await page.emulateMedia({ colorScheme: step.colorScheme });
      } else if (step.screenshot !== undefined) {
        await page.screenshot({ path: step.screenshot });
      } else {
        throw new Error('unknown step ' + JSON.stringify(step));
      }
      // Polled through evaluate: the page's policy forbids eval.
      for (const end = Date.now() + 60000; step.until !== undefined;) {
        if (await page.evaluate(step.until)) break;
        if (Date.now() > end) throw new Error('timed out until ' + step.until);
        await new Promise((done) => setTimeout(done, 20));
      }
      if (step.eval === undefined) {
        await painted(page);
        value = Number(process.hrtime.bigint() - start) / 1e9;
      }
      out.results.push(value === undefined ? null : value);
    }
  } finally {
    await browser.close();
  }
  return out;
}

run(JSON.parse(fs.readFileSync(process.argv[2], 'utf8'))).then(
  (out) => { process.stdout.write(JSON.stringify(out) + '\n'); },
  (e) => { process.stderr.write(String(e && e.stack || e) + '\n'); process.exit(1); });
