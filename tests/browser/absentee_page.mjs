// Drives the Gavelry page in headless Chromium for absentee maxima and the desk's states:
//
//   node absentee_page.mjs --url URL --operator U --operator-password P --bidder U --bidder-password P
//        --block DESC --later DESC [--screenshots DIR]
//
// The operator starts the auction from one page. On another the bidder
// leaves a maximum on a lot still to come from the lots list and one on the
// lot on the block from the card's box; the card and the list show his
// maxima, and the house's bid for him shows on the operator's card as one
// "for an absentee bidder". The operator pauses: both cards say so and the
// one-click bids go; the bidder takes a maximum back; the operator resumes
// and withdraws the lot: the card says it was withdrawn. axe-core finds
// nothing on the bidder's page at 1280 and 390 pixels.
//
// Prints one JSON object on stdout: {"ok":true} or {"ok":false,"error":...}.
import { STEP_MS, axe, logOn, parseArgs, run, shooter, step, watchPage } from "./page_driver.mjs";

async function newPage(browser, user, problems) {
  // The page's CSP keeps injected scripts out; axe-core is the test's, not the page's.
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, bypassCSP: true });
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_MS);
  watchPage(page, problems, `${user}'s `);
  return page;
}

// A line typed into the room, as the user would.
async function sayLine(page, line) {
  await page.fill("#say-input", line);
  await page.press("#say-input", "Enter");
}

async function main(browser, args, problems) {
  const desk = await newPage(browser, args.operator, problems);
  const bidder = await newPage(browser, args.bidder, problems);
  const shot = shooter(args.screenshots);

  await step("both log on; the bidder's card offers a maximum", async () => {
    await logOn(desk, args.url, args.operator, args["operator-password"]);
    await logOn(bidder, args.url, args.bidder, args["bidder-password"]);
    await bidder.locator("#max-box").waitFor({ state: "visible" });
  });

  await step("the operator starts the auction", async () => {
    // Just after start-up the gavel cools down and a start is refused: try again until the lot is up.
    for (let tries = 0; ; tries++) {
      await desk.locator("button[data-command=start]").click();
      try {
        await bidder.locator("#lot-title", { hasText: args.block }).waitFor({ timeout: 3000 });
        break;
      } catch (e) {
        if (tries >= 10) throw e;
      }
    }
  });

  await step("a maximum on a lot still to come, from the lots list", async () => {
    const row = bidder.locator("#lots tbody tr", { hasText: args.later });
    await row.locator("button.max-row", { hasText: "Max" }).click();
    if (!(await bidder.locator("#max-box").evaluate((d) => d.open))) throw new Error("the box did not open");
    const chosen = await bidder.locator("#max-lot option:checked").textContent();
    if (!chosen.includes(args.later)) throw new Error(`the box is on "${chosen}"`);
    const focused = await bidder.evaluate(() => document.activeElement && document.activeElement.id);
    if (focused !== "max-amount") throw new Error(`the focus is on ${focused}`);
    await bidder.fill("#max-amount", "40");
    await bidder.click("#max-set");
    await bidder.locator("#max-note", { hasText: "Your maximum of 40 on lot" }).waitFor();
    await row.locator("button.max-row", { hasText: "max 40" }).waitFor();
    await bidder.locator("#max-withdraw:not([hidden])").waitFor();
  });

  await step("a maximum on the lot on the block: the card shows it, the operator's card the house's bid", async () => {
    const block = await bidder.locator("#max-lot option", { hasText: "(on the block)" }).getAttribute("value");
    await bidder.selectOption("#max-lot", block);
    await bidder.fill("#max-amount", "25");
    await bidder.click("#max-set");
    await bidder.locator("#max-summary", { hasText: "Your maximum on this lot: 25" }).waitFor();
    // Nobody else bid: the house bids the opening price for him.
    await desk.locator("#lot-bid", { hasText: "for an absentee bidder" }).waitFor();
    await sayLine(desk, "/bid 15");
    await desk.locator("#lot-bid", { hasText: "High bid 16 for an absentee bidder" }).waitFor();
    await desk.locator("#history li", { hasText: "16 for an absentee bidder" }).waitFor();
    await bidder.locator("#history li", { hasText: "for an absentee bidder" }).first().waitFor();
  });

  await step("the operator pauses: both cards say so, and no one-click bids are offered", async () => {
    await sayLine(desk, "/pause");
    for (const page of [desk, bidder]) {
      await page.locator("#lot-state", { hasText: "Paused" }).waitFor();
      await page.locator("#lot-card.paused").waitFor();
      await page.locator("#lot-clock", { hasText: "Clock stopped" }).waitFor();
      await page.locator("#quick-bids").waitFor({ state: "hidden" });
    }
  });

  await step("axe-core: none on the bidder's page, paused, the box open, at 1280 px", () =>
    axe(bidder, "paused lot card with the maximum's box, 1280 px"));
  await shot(bidder, "absentee-paused-1280");

  await step("a phone-sized screen: the box fits and axe-core finds nothing", async () => {
    await bidder.setViewportSize({ width: 390, height: 780 });
    const width = await bidder.evaluate(() => document.documentElement.scrollWidth);
    if (width > 390) throw new Error(`the page is ${width} pixels wide`);
    const box = await bidder.locator("#max-form").boundingBox();
    if (!box || box.x + box.width > 390) throw new Error(`the box on a phone: ${JSON.stringify(box)}`);
    await axe(bidder, "paused lot card with the maximum's box, 390 px");
  });
  await shot(bidder, "absentee-paused-390");

  await step("the bidder takes the maximum on the later lot back", async () => {
    await bidder.setViewportSize({ width: 1280, height: 800 });
    const later = await bidder.locator("#max-lot option", { hasText: args.later }).getAttribute("value");
    await bidder.selectOption("#max-lot", later);
    await bidder.click("#max-withdraw");
    await bidder.locator("#max-note", { hasText: "taken back" }).waitFor();
    await bidder.locator("#max-withdraw").waitFor({ state: "hidden" });
    const row = bidder.locator("#lots tbody tr", { hasText: args.later });
    await row.locator("button.max-row", { hasText: "Max" }).waitFor();
  });

  await step("the operator resumes, then withdraws the lot: the card says so", async () => {
    await sayLine(desk, "/resume");
    await bidder.locator("#lot-card:not(.paused)").waitFor();
    await sayLine(desk, "/withdraw");
    await bidder.locator("#lot-state", { hasText: "Withdrawn from the sale" }).waitFor();
    await bidder.locator("#lot-bid", { hasText: "withdrew it" }).waitFor();
    await desk.locator("#lot-state", { hasText: "Withdrawn from the sale" }).waitFor();
  });
  await shot(bidder, "absentee-withdrawn-1280");
}

run((argv) => parseArgs(argv, ["url", "operator", "operator-password", "bidder", "bidder-password", "block", "later"]), main);
