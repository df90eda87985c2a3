// Drives the operator's desk of the Gavelry page in headless Chromium against
// a live wgserver whose other side telnet users play (the Python test):
//
//   node operator_desk.mjs --url URL --user U --password P --lot DESC --peer NAME --guest NAME
//                          --withdrawn DESC --wgserver PATH --dir DIR [--screenshots DIR]
//
// Without operator rights the desk never shows and never asks the server
// anything; rights given with `wgserver user op` bring it at once: who is on
// (the guest kicked from it by keyboard), the auctioneer's controls said as
// typed lines (the peer's bid retracted, the clock paused and resumed), the
// peer's absentee maximum on the lot to withdraw listed, that lot withdrawn,
// a sale run from the page with its table, chart and CSV download; axe-core
// finds nothing at 1280 and 390 px; rights taken away with `wgserver user
// deop` take it away at once, the focus handed on.
//
// Prints one JSON object on stdout: {"ok":true,"csv":TEXT} or {"ok":false,"error":...}.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { STEP_MS, axe, logOn, parseArgs, run, shooter, step, watchPages } from "./page_driver.mjs";

async function desk(browser, args, shot) {
  // The page's CSP keeps injected scripts out; axe-core is the test's, not the page's.
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, bypassCSP: true, acceptDownloads: true });
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_MS);
  const user = (command) => execFileSync(args.wgserver, ["user", "--dir", args.dir, command, args.user]);
  const said = [];
  await page.routeWebSocket(/\/ws$/, (route) => {
    const server = route.connectToServer();
    route.onMessage((m) => {
      try { const j = JSON.parse(m); if (j.type === "say") said.push(j.text); } catch { /* not JSON */ }
      server.send(m);
    });
    server.onMessage((m) => route.send(m));
  });
  const box = page.locator("#desk-box");
  const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.textContent.trim());

  await step("a user without operator rights: no desk, and nothing asked for it", async () => {
    await logOn(page, args.url, args.user, args.password);
    await page.locator("#people li", { hasText: args.peer }).waitFor();
    await page.locator("#lots tbody tr").first().waitFor();
    if (await box.isVisible()) throw new Error("the desk shows for a user without rights");
    if (said.some((t) => t.startsWith("/who"))) throw new Error("the page asked /who for a user without rights");
  });
  await step("rights given on the server: the desk comes at once, listing who is on", async () => {
    user("op");
    await box.waitFor({ state: "visible" });
    await page.locator("#desk-people tbody tr", { hasText: args.guest }).waitFor();
    await page.locator("#desk-people tbody tr", { hasText: args.peer }).locator(".tag", { hasText: "operator" }).waitFor();
    // Nobody is offered to kick an operator or himself: the server would refuse.
    if (await page.locator("#desk-people tbody tr", { hasText: args.peer }).locator("button").count())
      throw new Error("buttons beside an operator");
    // The desk's own /who stays out of the log.
    if (await page.locator(".entry", { hasText: "users on:" }).count()) throw new Error("the quiet /who reached the log");
  });
  await step("keyboard only: kick the guest from the desk with a reason", async () => {
    await page.locator(`button[aria-label="Kick ${args.guest}"]`).focus();
    await page.keyboard.press("Enter");
    if ((await focused()) !== "desk-act-reason") throw new Error(`the kick's form has not the focus: ${await focused()}`);
    await page.keyboard.type("testing the desk");
    await page.keyboard.press("Enter");
    await page.locator(".entry.me", { hasText: `/kick ${args.guest} testing the desk` }).waitFor();
    await page.locator("#desk-people tbody tr", { hasText: args.guest }).waitFor({ state: "detached" });
  });
  await step("announce from the desk", async () => {
    await page.fill("#desk-announce-text", "The sale begins");
    await page.keyboard.press("Enter");
    await page.locator(".entry", { hasText: "From the operators: The sale begins" }).first().waitFor();
  });
  await step("the auction starts from the page; a bid from it, one from the peer", async () => {
    // The server's start-up cool-down may refuse the first tries.
    const title = page.locator("#lot-title", { hasText: args.lot });
    for (let i = 0; i < 20 && !(await title.isVisible()); i++) {
      await page.locator("button[data-command=start]").click();
      await title.waitFor({ timeout: 2000 }).catch(() => {});
    }
    await title.waitFor();
    await page.locator("#quick-bids button", { hasText: "Bid 20" }).click();
    await page.locator("#lot-bid", { hasText: `High bid 25 by ${args.peer}` }).waitFor();
  });
  await step("the chart draws the lot's bids", async () => {
    await page.locator("#desk-chart circle").nth(1).waitFor();
    await page.locator("#desk-chart-caption", { hasText: `Bids on ${args.lot}: 2 bids, from 20 to 25` }).waitFor();
  });
  await page.locator("#desk-chart").scrollIntoViewIfNeeded();
  await shot(page, "desk-bidding-1280-light");
  await step("retract, asked twice: the peer's bid goes, the page's stands again", async () => {
    const retract = page.locator("button[data-desk=retract]");
    await retract.click();
    await page.locator("button[data-desk=retract]", { hasText: "Really retract it?" }).waitFor();
    if (said.includes("/retract")) throw new Error("one press retracted the bid");
    await retract.click();
    await page.locator(".entry.me", { hasText: "/retract" }).waitFor();
    await page.locator("#lot-bid", { hasText: "High bid 20 by you" }).waitFor();
    await page.locator("#desk-chart-caption", { hasText: `Bids on ${args.lot}: 1 bid, from 20 to 20` }).waitFor();
  });
  await step("pause and resume by keyboard: the clock stops and goes on", async () => {
    await page.locator("button[data-desk=pause]").focus();
    await page.keyboard.press("Enter");
    await page.locator(".entry.me", { hasText: "/pause" }).waitFor();
    await page.locator("#desk-block-note", { hasText: "the clock stopped" }).waitFor();
    await page.keyboard.press("Tab");
    if ((await focused()) !== "Resume") throw new Error(`Tab from Pause went to "${await focused()}"`);
    await page.keyboard.press("Enter");
    await page.locator(".entry.me", { hasText: "/resume" }).waitFor();
    await page.locator("#desk-block-note", { hasText: "the clock stopped" }).waitFor({ state: "detached" });
  });
  await step("withdraw pressed once only asks, and stops asking", async () => {
    await page.locator("button[data-desk=withdraw]").click();
    await page.locator("button[data-desk=withdraw]", { hasText: "Really withdraw it?" }).waitFor();
    await page.locator("button[data-desk=pause]").focus();
    await page.locator("button[data-desk=withdraw]", { hasText: "Withdraw lot" }).waitFor({ timeout: 8000 });
    if (said.includes("/withdraw")) throw new Error("one press withdrew the lot");
  });
  await step("the peer's absentee maximum on a later lot: listed on the desk, then the lot withdrawn", async () => {
    await page.locator("#lot-title", { hasText: args.withdrawn }).waitFor({ timeout: 90000 });
    await page.locator("#desk-max-ask").click();
    await page.locator("#desk-max li", { hasText: `50 for ${args.peer}` }).waitFor();
    await page.locator("#desk-max-note", { hasText: "the house's for an absentee maximum" }).waitFor();
    await page.locator("#desk-max").scrollIntoViewIfNeeded();
    await shot(page, "desk-maximum-1280-light");
    await page.locator("button[data-desk=withdraw]").click();
    await page.locator("button[data-desk=withdraw]").click();
    await page.locator("#desk-sale tbody tr.withdrawn", { hasText: args.withdrawn }).waitFor();
    // The room's own views name the withdrawal too: the lots list and the summary.
    await page.locator("#lots tr.withdrawn", { hasText: args.withdrawn }).waitFor();
  });
  await step("the sale so far: sold, passed and withdrawn, with prices and buyers", async () => {
    const sold = page.locator("#desk-sale tbody tr.sold", { hasText: args.lot });
    await sold.waitFor();
    const cells = (await sold.locator("td").allTextContents()).join("|");
    if (cells !== `101|${args.lot}|20|${args.user}`) throw new Error(`the sold row reads ${cells}`);
    await page.locator("#desk-sale tbody tr.passed").waitFor();
    await page.locator("#lot-state", { hasText: "over" }).waitFor({ timeout: 60000 });
    if ((await page.locator("#desk-sale tbody tr").count()) !== 3) throw new Error("not three rows in the sale");
    await page.locator(".entry.auctioneer tr", { hasText: args.withdrawn }).locator("td", { hasText: "withdrawn" }).waitFor();
  });
  let csv = "";
  await step("the sales download as CSV", async () => {
    const [download] = await Promise.all([page.waitForEvent("download"), page.locator("#desk-csv").click()]);
    if (!/^sales-\d{4}-\d\d-\d\d\.csv$/.test(download.suggestedFilename()))
      throw new Error(`the download is called ${download.suggestedFilename()}`);
    csv = readFileSync(await download.path(), "utf8");
  });
  await step("axe-core: no violations with the desk open, 1280 px light", () => axe(page, "desk, light, 1280 px"));
  await page.locator("#desk-box").scrollIntoViewIfNeeded();
  await shot(page, "desk-1280-light");
  await step("axe-core: none at phone size, dark, the desk's panel open", async () => {
    await page.emulateMedia({ colorScheme: "dark" });
    await page.setViewportSize({ width: 390, height: 780 });
    await page.locator("#desk-box > summary").click();
    await page.locator("#desk-box[open]").waitFor();
    await axe(page, "desk, dark, 390 px");
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    if (width > 390) throw new Error(`the page is ${width} pixels wide`);
    await shot(page, "desk-390-dark");
    await page.locator("#desk-sale").scrollIntoViewIfNeeded();
    await shot(page, "desk-390-sale-dark");
    await page.emulateMedia({ colorScheme: "light" });
    await shot(page, "desk-390-light");
    await page.setViewportSize({ width: 1280, height: 800 });
  });
  await step("rights taken away while the desk is open and focused: it goes at once", async () => {
    await page.locator("#desk-box").evaluate((d) => { d.open = true; });
    await page.locator("#desk-csv").focus();
    user("deop");
    await box.waitFor({ state: "hidden" });
    await page.locator(".entry.system", { hasText: "operator rights were taken away" }).waitFor();
    if ((await focused()) !== "say-input") throw new Error(`the focus went to "${await focused()}"`);
    if (await page.locator("button[data-command=start]").isVisible()) throw new Error("Start auction stayed");
  });
  return { csv };
}

async function main(browser, args, problems) {
  watchPages(browser, problems);
  return desk(browser, args, shooter(args.screenshots));
}

run((argv) => parseArgs(argv, ["url", "user", "password", "lot", "peer", "guest", "withdrawn", "wgserver", "dir"]), main);
