// Drives the Gavelry page in headless Chromium as a bidder, against a live
// wgserver whose other side a telnet user plays (the Python test):
//
//   node live_bidding.mjs arrive --url URL --user U --password P --lot DESC --peer NAME [--screenshots DIR]
//     arrives mid-lot: the lot card, the high bid and the bids are there at
//     once, from the server's own record; axe-core finds nothing on the page.
//   node live_bidding.mjs win --url URL --user U --password P --lot DESC --peer NAME [--screenshots DIR]
//     bids with a one-click button (pending, then confirmed), is outbid by the
//     peer and answers with one click, wins: the banner, the award in the
//     page's mailbox, read there.
//   node live_bidding.mjs rights --url URL --user U --password P --lot DESC --peer NAME --wgserver PATH --dir DIR
//     the user is on by telnet: the page offers to take over and does; then
//     operator rights given and taken with `wgserver user` show on the open page.
//
// Prints one JSON object on stdout: {"ok":true,...} or {"ok":false,"error":...}.
import { execFileSync } from "node:child_process";
import { STEP_MS, axe, log, logOn, parseArgs, run, sendLogOn, shooter, step, watchPages } from "./page_driver.mjs";

async function arrive(browser, args, shot) {
  // The page's CSP keeps injected scripts out; axe-core is the test's, not the page's.
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, bypassCSP: true });
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_MS);
  // Whatever the server says after the room's record waits until the card
  // has been checked: the card must be filled from that record alone.
  let room = null;
  const held = [];
  let release = () => {};
  let toPage = () => {};
  await page.routeWebSocket(/\/ws$/, (route) => {
    const server = route.connectToServer();
    server.onMessage((m) => {
      if (room) return held.push(m);
      try { if (JSON.parse(m).type === "room") room = JSON.parse(m); } catch { /* not JSON */ }
      route.send(m);
    });
    release = () => { while (held.length) route.send(held.shift()); room = false; };
    toPage = (m) => route.send(m);
  });

  await step("log on in the middle of a lot", async () => {
    await page.goto(args.url);
    await page.locator("#logon-view").waitFor({ state: "visible" });
    await sendLogOn(page, args.user, args.password);
  });
  await step("the lot card is filled from the server's record, before any call", async () => {
    await page.locator("#lot-title", { hasText: args.lot }).waitFor();
    if (!room || !room.auction || !room.auction.lot) throw new Error("no room state on arrival");
    await page.locator("#lot-bid", { hasText: `High bid 25 by ${args.peer}` }).waitFor();
    await page.locator("#lot-state", { hasText: "Bidding" }).waitFor();
    await page.locator("#lot-clock", { hasText: /Next call in \d+ s/ }).waitFor();
    await page.locator("#history li", { hasText: args.peer }).waitFor();
    release();
    await page.locator("#room-view").waitFor({ state: "visible" });
  });
  await step("the room's last lines are there: the lot coming up and the peer's bid", async () => {
    await page.locator(".entry.auctioneer", { hasText: "Now on the block" }).first().waitFor();
    await page.locator(".entry.auctioneer", { hasText: `${args.peer} bids 25` }).first().waitFor();
    await page.locator(".entry.talk", { hasText: "before you came" }).first().waitFor();
  });
  await step("a flood of 5,000 lines: drawn in batches, the log keeps its last 500", async () => {
    // Sent down the page's own socket, as a busy room would.
    for (let i = 1; i <= 5000; i++) toPage(JSON.stringify({ type: "chat", from: "Flood", text: `flood line ${i}` }));
    await page.locator(".entry.talk", { hasText: "flood line 5000" }).waitFor();
    const count = await page.locator("#log > .entry").count();
    if (count > 500) throw new Error(`the log holds ${count} lines`);
  });
  await step("one-click amounts follow the high bid", async () => {
    const amounts = await page.locator("#quick-bids button").allTextContents();
    if (amounts[0] !== "Bid 26") throw new Error(`first one-click bid is "${amounts[0]}"`);
    if (amounts.length < 3) throw new Error(`only ${amounts.length} one-click bids`);
  });
  await step("the lots panel lists the catalogue, the lot on the block marked", async () => {
    await page.locator("#lots tr.current", { hasText: args.lot }).waitFor();
  });
  await step("every auctioneer's line has its head above its text", async () => {
    const odd = await page.evaluate(() => [...document.querySelectorAll(".entry.auctioneer")].filter((e) => {
      const head = e.querySelector("time").getBoundingClientRect();
      const text = e.querySelector(".text, .table-wrap").getBoundingClientRect();
      return text.top < head.bottom - 1 || !e.querySelector(".from").checkVisibility();
    }).map((e) => e.textContent.slice(0, 60)));
    if (odd.length) throw new Error(`drawn another way: ${odd.join(" / ")}`);
  });
  await step("keyboard only: keys of their own, the bids next after the amount, focus into the mail", async () => {
    const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.textContent.trim());
    await page.focus("#say-input");
    await page.keyboard.press("Alt+B");
    if ((await focused()) !== "Bid 26") throw new Error(`Alt+B went to "${await focused()}"`);
    await page.focus("#bid-amount");
    await page.keyboard.press("Tab");
    if ((await focused()) !== "Bid 26") throw new Error(`Tab from the amount went to "${await focused()}"`);
    await page.focus("#say-input");
    await page.keyboard.press("Alt+M");
    await page.locator("#mail-dialog[open]").waitFor();
    const inDialog = await page.evaluate(() => document.getElementById("mail-dialog").contains(document.activeElement));
    if (!inDialog) throw new Error("the focus stayed outside the mail dialog");
    await page.keyboard.press("Escape");
    await page.locator("#mail-dialog").waitFor({ state: "hidden" });
  });
  await step("axe-core: no violations on the logged-on page", () => axe(page, "room, light, 1280 px"));
  await shot(page, "arrive-1280-light");
  await step("axe-core: none in the dark theme at phone size either", async () => {
    await page.emulateMedia({ colorScheme: "dark" });
    await page.setViewportSize({ width: 390, height: 780 });
    await axe(page, "room, dark, 390 px");
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    if (width > 390) throw new Error(`the page is ${width} pixels wide`);
  });
  await shot(page, "arrive-390-dark");
  await step("controls are at least 44 px high on a touch screen", async () => {
    const phone = await browser.newContext({ viewport: { width: 390, height: 780 }, hasTouch: true, isMobile: true });
    const p = await phone.newPage();
    await logOn(p, args.url, args.user, args.password);
    await p.locator("#quick-bids button").first().waitFor();
    // A checkbox is touched through its label.
    const small = await p.evaluate(() => [...document.querySelectorAll("button, input, summary")]
      .map((e) => (e.type === "checkbox" && e.closest("label")) || e)
      .filter((e) => e.checkVisibility() && e.getBoundingClientRect().height < 44)
      .map((e) => e.id || e.className || e.textContent.trim()));
    if (small.length) throw new Error(`smaller than 44 px: ${small.join(", ")}`);
    await shot(p, "arrive-390-light");
    await phone.close();
  });
  // The phone's log-on took the session over; this tab is told so.
  await step("a second tab takes over: the first says why on its log-on card", async () => {
    await page.locator("#logon-notice", { hasText: "logged on again elsewhere" }).waitFor();
  });
}

async function win(browser, args, shot) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, bypassCSP: true });
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_MS);
  // Messages from the server can be held back, to see a bid while it is pending.
  let hold = false;
  const held = [];
  let release = () => {};
  await page.routeWebSocket(/\/ws$/, (route) => {
    const server = route.connectToServer();
    server.onMessage((m) => (hold ? held.push(m) : route.send(m)));
    release = () => {
      hold = false;
      while (held.length) route.send(held.shift());
    };
  });

  await step("log on before the auction", () => logOn(page, args.url, args.user, args.password));
  log("ready");   // the Python side starts the auction now
  await step("a lot comes up; one-click bids appear", async () => {
    await page.locator("#lot-title", { hasText: args.lot }).waitFor();
    await page.locator("#quick-bids button", { hasText: "Bid 20" }).waitFor();
  });
  await step("a one-click bid is pending until the room confirms it", async () => {
    hold = true;
    await page.locator("#quick-bids button", { hasText: "Bid 20" }).click();
    await page.locator("#quick-bids button.pending[aria-busy=true]", { hasText: "Bidding 20" }).waitFor();
    release();
    await page.locator("#you[data-state=high]", { hasText: "You hold the high bid at 20" }).waitFor();
    await page.locator("#bid-note", { hasText: "Your bid of 20 is the high bid" }).waitFor();
    // The peer outbids only after this line: until then the page's high bid must stay to be seen.
    await page.fill("#say-input", "my 20 stands");
    await page.press("#say-input", "Enter");
  });
  await step("outbid by the telnet user: the outbid state and a one-click answer", async () => {
    const outbid = page.locator("#you[data-state=outbid]", { hasText: `You have been outbid: 30 by ${args.peer}` });
    await outbid.waitFor();
    if ((await page.locator("#you").getAttribute("aria-live")) !== "assertive") throw new Error("not announced");
    await shot(page, "outbid-1280-light");
    await page.locator("#you-bid", { hasText: "Bid 31" }).click();
    await page.locator("#you[data-state=high]", { hasText: "at 31" }).waitFor();
  });
  await step("the hammer falls: the won banner", async () => {
    await page.locator("#you[data-state=won]", { hasText: `You won ${args.lot} for 31` })
      .waitFor({ timeout: 60000 });
    await page.locator("#lot-state", { hasText: "Sold to" }).waitFor();
  });
  await step("the award arrives in the page's mailbox, unread", async () => {
    await page.locator("#mail-count", { hasText: "1" }).waitFor();
    await page.locator(".entry.system", { hasText: "You have new mail" }).first().waitFor();
  });
  await step("after the win one ring at most: the focus", async () => {
    // A ring in the focus colour anywhere but on the focus reads as a second focus.
    const rings = await page.evaluate(() => {
      const focus = getComputedStyle(document.documentElement).getPropertyValue("--focus").trim();
      const probe = document.createElement("i");
      probe.style.color = focus;
      document.body.appendChild(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return [...document.querySelectorAll("button, input, summary, #you")]
        .filter((e) => e !== document.activeElement && e.checkVisibility())
        .filter((e) => {
          const s = getComputedStyle(e);
          return s.boxShadow.includes(colour) || (s.outlineStyle !== "none" && s.outlineColor === colour);
        })
        .map((e) => e.id || e.textContent.trim());
    });
    if (rings.length) throw new Error(`a ring on ${rings.join(", ")} besides the focus`);
  });
  await shot(page, "won-1280-light");
  await page.emulateMedia({ colorScheme: "dark" });
  await shot(page, "won-1280-dark");
  await page.setViewportSize({ width: 390, height: 780 });
  await shot(page, "won-390-dark");
  await page.emulateMedia({ colorScheme: "light" });
  await shot(page, "won-390-light");
  await page.setViewportSize({ width: 1280, height: 800 });
  let id = "";
  await step("see your mail: the list, then the award read on the page", async () => {
    await page.locator("#you-mail").click();
    const item = page.locator("#mail-list button.unread").first();
    await item.waitFor();
    id = await item.getAttribute("data-id");
    await axe(page, "mail list");
    const listFocused = await page.evaluate(() => document.activeElement.classList.contains("unread"));
    if (!listFocused) throw new Error("opening the mail did not put the focus on the unread mail");
    await page.keyboard.press("Enter");
    await page.locator("#mail-body", { hasText: args.lot }).waitFor();
    if ((await page.evaluate(() => document.activeElement.id)) !== "mail-subject")
      throw new Error("the focus is not on the open message");
    await page.locator("#mail-body", { hasText: "Lot 101" }).waitFor();
    await page.locator("#mail-count").waitFor({ state: "hidden" });
    await shot(page, "mail-1280-light");
    await page.locator("#mail-back").click();
    await page.locator("#mail-list button:not(.unread)").first().waitFor();
  });
  await step("reply to the award, and write to the peer, from the page", async () => {
    await page.locator("#mail-list button").first().click();
    await page.locator("#mail-reply").click();
    await page.locator("#mail-to").waitFor();
    // The peer is the lot's contact, whom the award names as its sender.
    if ((await page.inputValue("#mail-to")) !== args.peer) throw new Error("the reply is not to the lot's contact");
    const subject = await page.inputValue("#mail-subject-input");
    if (subject !== "Re: Auction Award (Lot 101)") throw new Error(`the reply is called "${subject}"`);
    await page.fill("#mail-text", "When may I collect the telescope?");
    await page.click("#mail-send");
    await page.locator("#mail-status", { hasText: `Sent to ${args.peer}.` }).waitFor();
    await page.locator("#mail-write").click();
    await page.fill("#mail-to", args.peer);
    await page.fill("#mail-subject-input", "Thanks for the bidding");
    await page.fill("#mail-text", "Good game.\nSee you at the next auction.");
    await page.locator("#mail-status", { hasText: "Sending" }).waitFor({ state: "detached" }).catch(() => {});
    await page.evaluate(() => { document.getElementById("mail-status").textContent = ""; });
    await page.click("#mail-send");
    await page.locator("#mail-status", { hasText: `Sent to ${args.peer}.` }).waitFor();
    await page.locator("#mail-write").click();
    await page.fill("#mail-to", "Nobody_Here");
    await page.fill("#mail-subject-input", "Lost");
    await page.fill("#mail-text", "Anyone?");
    await page.click("#mail-send");
    await page.locator("#mail-status", { hasText: "there is no user" }).waitFor();
    await page.locator("#mail-cancel").click();
    await page.locator("#mail-close").click();
  });
  await step("log off", async () => {
    await page.click("#logoff");
    await page.locator("#logon-view").waitFor({ state: "visible" });
  });
  return { mail: id };
}

async function rights(browser, args, shot) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_MS);
  const user = (command) => execFileSync(args.wgserver, ["user", "--dir", args.dir, command, args.user]);
  const start = page.locator("button[data-command=start]");

  await step("on by telnet: the page offers to take the session over", async () => {
    await page.goto(args.url);
    await sendLogOn(page, args.user, args.password);
    await page.locator("#logon-error", { hasText: "logged on already (by telnet)" }).waitFor();
    await shot(page, "take-over-offer-1280");
    if ((await page.evaluate(() => document.activeElement.id)) !== "take-over") throw new Error("the offer has no focus");
    await page.keyboard.press("Enter");
    await page.locator("#room-view").waitFor({ state: "visible" });
  });
  await step("operator rights given on the server: Start auction shows at once", async () => {
    if (await start.isVisible()) throw new Error("Start auction shows for a user without rights");
    user("op");
    await start.waitFor({ state: "visible" });
    await page.locator(".entry.system", { hasText: "You are an operator now" }).waitFor();
  });
  await step("and taken away: it goes at once", async () => {
    user("deop");
    await start.waitFor({ state: "hidden" });
    await page.locator(".entry.system", { hasText: "operator rights were taken away" }).waitFor();
  });
}

async function main(browser, args, problems) {
  watchPages(browser, problems);
  const scenarios = { arrive, win, rights };
  return scenarios[args.scenario](browser, args, shooter(args.screenshots));
}

run((argv) => parseArgs(argv, ["url", "user", "password", "lot", "peer"], ["arrive", "win", "rights"]), main);
