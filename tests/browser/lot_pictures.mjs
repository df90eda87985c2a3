// Drives the Gavelry page in headless Chromium to see the lots' pictures:
//
//   node lot_pictures.mjs --url URL --user U --password P --with-picture DESC --without DESC
//        [--screenshots DIR]
//
// An operator logs on and starts the auction. The lot with a picture shows it
// on the lot card, its description as the picture's text, and a thumbnail in
// the lots list; the lot without one (its file missing or bad) keeps the card
// and its line as text alone. axe-core finds nothing at 1280 and 390 pixels.
//
// Prints one JSON object on stdout: {"ok":true} or {"ok":false,"error":...}.
import { STEP_MS, axe, logOn, parseArgs, run, shooter, step, watchPage } from "./page_driver.mjs";

// The card's picture as the user sees it: shown, drawn (decoded, not broken), and its text.
const cardPicture = (page) => page.evaluate(() => {
  const img = document.getElementById("lot-picture");
  const box = img.getBoundingClientRect();
  return { hidden: img.hidden, alt: img.alt, src: img.getAttribute("src") || "", drawn: img.complete && img.naturalWidth > 0,
           width: box.width, right: box.right };
});

async function main(browser, args, problems) {
  // The page's CSP keeps injected scripts out; axe-core is the test's, not the page's.
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, bypassCSP: true });
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_MS);
  watchPage(page, problems);
  const shoot = shooter(args.screenshots);
  const shot = (name) => shoot(page, name);

  await step("log on and start the auction", async () => {
    await logOn(page, args.url, args.user, args.password);
    await page.locator("button[data-command=start]").click();
    await page.locator("#lot-title", { hasText: args["with-picture"] }).waitFor();
  });

  await step("the lot card shows the lot's picture, its description for its text", async () => {
    await page.locator("#lot-picture:not([hidden])").waitFor();
    const p = await cardPicture(page);
    if (!p.drawn) throw new Error(`the picture is not drawn: ${JSON.stringify(p)}`);
    if (p.alt !== args["with-picture"]) throw new Error(`the picture's text is "${p.alt}"`);
    if (!/^\/pictures\/\d+$/.test(p.src)) throw new Error(`the picture comes from ${p.src}`);
    if (p.width < 40 || p.right > 1280) throw new Error(`the picture is ${p.width} px wide, right at ${p.right}`);
  });

  await step("the lots list: a thumbnail for the lot with a picture, text alone for the other", async () => {
    const row = page.locator("#lots tbody tr", { hasText: args["with-picture"] });
    await row.locator("img.lot-thumb").waitFor();
    const drawn = await row.locator("img.lot-thumb").evaluate((img) => img.complete && img.naturalWidth > 0);
    if (!drawn) throw new Error("the thumbnail is not drawn");
    const other = page.locator("#lots tbody tr", { hasText: args.without });
    await other.waitFor();
    if (await other.locator("img").count()) throw new Error("the lot without a picture has one in the list");
  });

  await step("axe-core: none with the picture at 1280 px", () => axe(page, "lot card with a picture, 1280 px"));
  await shot("pictures-1280");

  await step("a phone-sized screen: the picture fits beside the text", async () => {
    await page.setViewportSize({ width: 390, height: 780 });
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    if (width > 390) throw new Error(`the page is ${width} pixels wide`);
    const p = await cardPicture(page);
    if (p.hidden || p.right > 390) throw new Error(`the picture on a phone: ${JSON.stringify(p)}`);
    await axe(page, "lot card with a picture, 390 px");
  });
  await shot("pictures-390");

  await step("the next lot has no good picture: the card is text alone", async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator("#lot-title", { hasText: args.without }).waitFor();
    const p = await cardPicture(page);
    if (!p.hidden || p.src) throw new Error(`a picture is shown: ${JSON.stringify(p)}`);
    const classes = await page.locator("#lot-card").getAttribute("class");
    if (/has-picture/.test(classes)) throw new Error("the card keeps room for a picture");
  });
  await shot("pictures-none-1280");
}

run((argv) => parseArgs(argv, ["url", "user", "password", "with-picture", "without"]), main);
