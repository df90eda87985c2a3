// Drives the Gavelry page in headless Chromium: log on, start the auction,
// chat, bid, reload (the session token), a phone-sized layout, log off.
//
//   node auction_room.mjs --url URL --user U --password P --bid N
//        --peer NAME --peer-line TEXT --say TEXT [--screenshots DIR]
//
// Prints one JSON object on stdout: {"ok":true,...} or {"ok":false,"error":...}.
import { STEP_MS, parseArgs, run, sendLogOn, shooter, step, watchPage } from "./page_driver.mjs";

async function main(browser, args, problems) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_MS);
  watchPage(page, problems);
  // The page's socket runs through a route, so the test can drop it.
  let socket = null;
  await page.routeWebSocket(/\/ws$/, (route) => {
    const server = route.connectToServer();
    socket = { route, server };
  });
  const shoot = shooter(args.screenshots);
  const shot = (name) => shoot(page, name);

  await step("open the page", async () => {
    await page.goto(args.url);
    await page.locator("#logon-view").waitFor({ state: "visible" });
  });

  await step("a wrong password is refused", async () => {
    await sendLogOn(page, args.user, "not-the-password");
    await page.locator("#logon-error", { hasText: /password/i }).waitFor({ timeout: 20000 });
  });

  await step("log on", async () => {
    await page.fill("#logon-password", args.password);
    await page.click("#logon-button");
    await page.locator("#room-view").waitFor({ state: "visible" });
    await page.locator("#people li", { hasText: args.user }).waitFor();
  });

  await step("sound, notifications and a flashing title are off until turned on", async () => {
    for (const id of ["#alert-sound", "#alert-notify", "#alert-title"])
      if (await page.isChecked(id)) throw new Error(`${id} is on by default`);
  });

  await step("the tab keeps a session token, never the password", async () => {
    const stored = await page.evaluate(() => JSON.stringify(sessionStorage));
    if (!/[0-9a-f]{64}/.test(stored)) throw new Error(`no token in sessionStorage: ${stored}`);
    if (stored.includes(args.password)) throw new Error("the password is in sessionStorage");
  });

  await step("the operator starts the auction; an item comes up", async () => {
    await page.locator("button[data-command=start]").click();
    await page.locator(".entry.auctioneer", { hasText: "Now on the block" }).first().waitFor();
  });

  await step("chat reaches the telnet user, and back", async () => {
    await page.locator(`#people li`, { hasText: args.peer }).waitFor();
    await page.fill("#say-input", args.say);
    await page.press("#say-input", "Enter");
    await page.locator(".entry.me", { hasText: args.say }).first().waitFor();
    const line = page.locator(".entry.talk", { hasText: args["peer-line"] }).first();
    await line.waitFor();
    const from = await line.locator(".from").textContent();
    if (from !== args.peer) throw new Error(`chat line shown from "${from}"`);
  });

  await step("an operator's /who keeps its columns: one block in the monospace font", async () => {
    await page.fill("#say-input", "/who");
    await page.press("#say-input", "Enter");
    const block = page.locator(".entry.block", { hasText: "USER ID" });
    await block.waitFor();
    const font = await block.locator(".text").evaluate((e) => getComputedStyle(e).fontFamily);
    if (!/mono/i.test(font)) throw new Error(`/who is drawn in ${font}`);
    if (!/\n.*Ann.*\n.*Bob|\n.*Bob.*\n.*Ann/s.test(await block.locator(".text").textContent()))
      throw new Error("the /who lines are not one block");
  });

  await step("bid with the bid button; the auctioneer announces it", async () => {
    await page.fill("#bid-amount", String(args.bid));
    await page.click("#bid-button");
    await page.locator(".entry.auctioneer", { hasText: `${args.user} bids ${args.bid}` }).first().waitFor();
  });

  await step("the current button answers", async () => {
    const before = await page.locator(".entry.auctioneer").count();
    await page.locator("button[data-command=current]").click();
    await page.locator(".entry.auctioneer", { hasText: `High bid ${args.bid} from ${args.user}` }).first().waitFor();
    if ((await page.locator(".entry.auctioneer").count()) <= before) throw new Error("no new line");
  });

  await step("the auctioneer's lines: CR shown as line breaks, none empty", async () => {
    const texts = await page.locator(".entry.auctioneer .text").allTextContents();
    if (texts.some((t) => t.trim() === "")) throw new Error("an empty auctioneer line is shown");
    if (!texts.some((t) => t.includes("\n"))) throw new Error("no auctioneer text spans lines");
    if (texts.some((t) => t.includes("\r"))) throw new Error("a CR is left in the text");
  });
  await shot("room-desktop");

  await step("a reload logs on again with the token", async () => {
    await page.reload();
    await page.locator("#room-view").waitFor({ state: "visible" });
    // The room's earlier lines, then the divider marking the arrival, then the arrival.
    await page.locator(".entry.divider", { hasText: "You came in at" }).waitFor();
    const order = await page.evaluate(() => [...document.querySelectorAll("#log > .entry")]
      .map((e) => (e.classList.contains("divider") ? "|" : e.textContent)));
    const divider = order.indexOf("|");
    if (divider < 1) throw new Error(`no earlier lines above the divider: ${order.join(" / ")}`);
    const after = order.slice(divider + 1).join(" / ");
    if (!/You are in auction with/.test(after) || /\bmain\b|Teleconference/.test(order.join(" ")))
      throw new Error(`the arrival reads: ${after}`);
    if (await page.locator("#logon-view").isVisible()) throw new Error("the log-on form is shown");
    await page.locator(".entry.auctioneer").first().waitFor();
  });

  await step("a dropped connection comes back by itself, still logged on", async () => {
    const dropped = socket;
    await dropped.server.close({ code: 1001, reason: "gone" });
    await dropped.route.close({ code: 1006, reason: "" }).catch(() => {});
    // The header says what is going on, with the wait before the next try.
    await page.locator("#status[data-state=reconnecting]", { hasText: /Reconnecting/ }).waitFor({ timeout: 10000 });
    await page.locator(".entry.divider", { hasText: "Reconnected at" }).first().waitFor();
    if (socket === dropped) throw new Error("no new connection");
    if (await page.locator("#logon-view").isVisible()) throw new Error("the log-on form is shown");
    await page.locator("#status[data-state=online]").waitFor();
    await page.locator("#people li", { hasText: args.user }).first().waitFor();
  });

  await step("a phone-sized screen: nothing wider than the screen, controls in reach", async () => {
    await page.setViewportSize({ width: 390, height: 740 });
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    if (width > 390) throw new Error(`the page is ${width} pixels wide`);
    for (const selector of ["#say-input", "#bid-button", "button[data-command=items]"]) {
      const box = await page.locator(selector).boundingBox();
      if (!box || box.x < 0 || box.x + box.width > 390 || box.y + box.height > 740)
        throw new Error(`${selector} is off the screen: ${JSON.stringify(box)}`);
    }
  });
  await shot("room-phone");

  await step("log off: the log-on form, and no token kept", async () => {
    await page.click("#logoff");
    await page.locator("#logon-view").waitFor({ state: "visible" });
    const stored = await page.evaluate(() => JSON.stringify(sessionStorage));
    if (/[0-9a-f]{64}/.test(stored)) throw new Error("the token is still stored");
  });

  await step("a newcomer registers on the phone-sized page; a mistyped repeat is caught first", async () => {
    // The page reconnects after the log-off; the form is reset when it does.
    await page.locator("#status[data-state=online]").waitFor();
    await page.click("#register-toggle");
    await page.locator("#logon-again").waitFor({ state: "visible" });
    // A bad id and a short password: both named at once.
    await page.fill("#logon-user", "no way!");
    await page.fill("#logon-password", "short");
    await page.fill("#logon-again", "short");
    await page.click("#logon-button");
    await page.locator("#logon-error", { hasText: /A user id is .* password will not do/ }).waitFor();
    await page.fill("#logon-user", "Newcomer");
    await page.fill("#logon-password", "newcomer-pass-1");
    await page.fill("#logon-again", "newcomer-pass-2");
    await page.click("#logon-button");
    await page.locator("#logon-error", { hasText: /do not match/ }).waitFor();
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    if (width > 390) throw new Error(`the register card is ${width} pixels wide`);
    await page.fill("#logon-again", "newcomer-pass-1");
    await page.click("#logon-button");
    await page.locator("#room-view").waitFor({ state: "visible" });
    // The list of people is folded on a phone; the header names the user.
    await page.locator("#whoami", { hasText: "Newcomer" }).waitFor();
    await page.locator("#people li", { hasText: "Newcomer" }).first().waitFor({ state: "attached" });
    // The header is one row on the phone.
    const middles = await page.evaluate(() => ["h1", "#status", "#mail-button", "#logoff"].map((s) => {
      const box = document.querySelector(s).getBoundingClientRect();
      return (box.top + box.bottom) / 2;
    }));
    if (Math.max(...middles) - Math.min(...middles) > 12) throw new Error(`the header wraps at 390 px: ${middles}`);
  });
  await shot("registered-phone");
}

run((argv) => parseArgs(argv, ["url", "user", "password", "bid", "peer", "peer-line", "say"]), main);
