// What every browser test of the page shares: its arguments, the system's
// Chromium, named steps, axe-core, logging on, and the one JSON line it prints.
import { chromium } from "playwright-core";
import { accessSync, constants } from "node:fs";
import { createRequire } from "node:module";
import { delimiter, join } from "node:path";

export const STEP_MS = 30000;
const require = createRequire(import.meta.url);
const AXE = require.resolve("axe-core/axe.min.js");

// `--name value` pairs into { name: value }; each of `required` must be there.
// With `scenarios`, the first argument names one of them (args.scenario).
export function parseArgs(argv, required, scenarios = null) {
  const args = {};
  let i = 0;
  if (scenarios) {
    args.scenario = argv[0];
    if (!scenarios.includes(args.scenario)) {
      const names = scenarios.slice(0, -1).join(", ") + " or " + scenarios[scenarios.length - 1];
      throw new Error(`the first argument is ${names}`);
    }
    i = 1;
  }
  for (; i < argv.length; i += 2) {
    if (!argv[i].startsWith("--") || i + 1 >= argv.length) throw new Error(`bad argument ${argv[i]}`);
    args[argv[i].slice(2)] = argv[i + 1];
  }
  for (const need of required)
    if (!args[need]) throw new Error(`--${need} is required`);
  return args;
}

// Chromium comes from the system: $CHROMIUM, else the first of chromium,
// chromium-browser on PATH.
export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const path = join(dir, name);
      try { accessSync(path, constants.X_OK); return path; } catch { /* next */ }
    }
  }
  throw new Error("no chromium on PATH (apt-get install chromium), or set CHROMIUM");
}

export const log = (text) => process.stderr.write(`[browser] ${text}\n`);

// A step of the test, logged as it starts and named in its error.
export async function step(name, fn) {
  log(name);
  try {
    return await fn();
  } catch (e) {
    e.message = `${name}: ${e.message}`;
    throw e;
  }
}

// axe-core on the page as it is; every violation named. The page's context
// needs bypassCSP: the page's CSP keeps injected scripts out.
export async function axe(page, where) {
  await page.addScriptTag({ path: AXE });
  const result = await page.evaluate(async () => {
    // eslint-disable-next-line no-undef
    const r = await axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
  if (result.length) throw new Error(`axe-core, ${where}: ${result.join("; ")}`);
}

// The page's console errors and uncaught errors, each a problem that fails the test.
export function watchPage(page, problems, who = "") {
  page.on("console", (m) => { if (m.type() === "error") problems.push(`${who}console: ${m.text()}`); });
  page.on("pageerror", (e) => problems.push(`${who}page error: ${e.message}`));
}

// Every page of every context the browser opens from now on, watched.
export function watchPages(browser, problems) {
  const original = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await original(options);
    context.on("page", (p) => watchPage(p, problems));
    return context;
  };
}

// The log-on form filled and sent, as the user would.
export async function sendLogOn(page, user, password) {
  await page.fill("#logon-user", user);
  await page.fill("#logon-password", password);
  await page.click("#logon-button");
}

// Opens the page, logs on, and waits for the room.
export async function logOn(page, url, user, password) {
  await page.goto(url);
  await page.locator("#logon-view").waitFor({ state: "visible" });
  await sendLogOn(page, user, password);
  await page.locator("#room-view").waitFor({ state: "visible" });
}

// Runs the test: `parse` reads the arguments, `body(browser, args, problems)`
// drives the pages and returns what the JSON line carries besides ok. Prints
// {"ok":true,...} or {"ok":false,"error":...} on stdout; exits 1 on failure.
export function run(parse, body) {
  (async () => {
    const args = parse(process.argv.slice(2));
    const browser = await chromium.launch({
      executablePath: findChromium(),
      args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync"],
      timeout: STEP_MS,
    });
    const problems = [];
    try {
      const result = await body(browser, args, problems);
      if (problems.length) throw new Error(problems.join("; "));
      process.stdout.write(JSON.stringify({ ok: true, ...(result || {}) }) + "\n");
    } finally {
      await browser.close();
    }
  })().catch((e) => {
    process.stdout.write(JSON.stringify({ ok: false, error: String(e && e.message ? e.message : e) }) + "\n");
    process.exitCode = 1;
  });
}

// Screenshots into `dir`, when the test was given one: (page, name) => name.png.
export function shooter(dir) {
  return async (page, name) => {
    if (dir) await page.screenshot({ path: join(dir, `${name}.png`) });
  };
}
