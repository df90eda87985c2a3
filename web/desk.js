// The operator's desk on Gavelry's page: who is on the server, the
// auctioneer's controls, the absentee maximums on the lot and the sale so
// far, shown to operators only and gone the moment the rights are.
"use strict";

(() => {
  const page = window.gavelryPage;
  if (!page) return;
  const $ = (id) => document.getElementById(id);
  const SVG = "http://www.w3.org/2000/svg";
  const WHO_EVERY_MS = 1500;         // a change in the room asks /who again, at most this often
  const ui = {
    box: $("desk-box"), blockNote: $("desk-block-note"), controls: $("desk-controls"),
    nextForm: $("desk-next"), nextLot: $("desk-next-lot"),
    maxList: $("desk-max"), maxNote: $("desk-max-note"), maxAsk: $("desk-max-ask"),
    people: $("desk-people"), peopleCount: $("desk-people-count"), peopleNote: $("desk-people-note"), who: $("desk-who"),
    act: $("desk-act"), actTitle: $("desk-act-title"), actMinutes: $("desk-act-minutes"),
    actMinutesLabel: $("desk-act-minutes-label"), actReason: $("desk-act-reason"), actGo: $("desk-act-go"),
    actCancel: $("desk-act-cancel"), announce: $("desk-announce"), announceText: $("desk-announce-text"),
    sale: $("desk-sale"), saleCount: $("desk-sale-count"), saleNote: $("desk-sale-note"), csv: $("desk-csv"),
    chartLot: $("desk-chart-lot"), chart: $("desk-chart"), chartCaption: $("desk-chart-caption"),
  };

  const desk = {
    on: false,
    quietWho: 0,                     // /who asked by the desk, answers not yet in
    whoTimer: null,
    whoAt: 0,
    server: [],                      // {user, where, since, via, address, operator}, from the last /who
    lots: new Map(),                 // description to {number, description, status, price, buyer, at, bids}
    current: "",                     // the description of the lot on the block, as the events tell
    maxima: [],                      // {number, description, amount, holder}, from the last /max listing
    maxAsked: false,
    chartChosen: "",                 // the lot the operator picked for the chart; "" follows the block
    act: null,                       // {kind, user} the kick or ban being filled in
    confirm: "",                     // the control pressed once, waiting to be pressed again
    confirmTimer: null,
  };

  // ---- rights: the desk is there exactly while the user is an operator ----
  function rights(on) {
    const had = desk.on;
    desk.on = on;
    if (!on) {
      // The keyboard's place must not vanish with the desk.
      const inside = ui.box.contains(document.activeElement);
      ui.box.hidden = true;
      ui.act.hidden = true;
      clearTimeout(desk.whoTimer);
      desk.quietWho = 0;
      desk.act = null;
      if (inside) page.focusLine();
      return;
    }
    ui.box.hidden = false;
    if (!had) askWho(0);
    drawAll();
  }

  function loggedOff() {
    rights(false);
    desk.lots.clear();
    desk.server = [];
    desk.maxima = [];
    desk.maxAsked = false;
    desk.current = "";
  }

  // ---- who is on the server: /who, asked quietly and drawn as a table ----
  function askWho(delay) {
    if (!desk.on) return;
    clearTimeout(desk.whoTimer);
    const wait = Math.max(delay, desk.whoAt + WHO_EVERY_MS - Date.now());
    desk.whoTimer = setTimeout(() => {
      if (!desk.on) return;
      desk.whoAt = Date.now();
      if (page.send({ type: "say", text: "/who" })) desk.quietWho++;
    }, Math.max(0, wait));
  }

  // "N users on:", a header naming the columns, then one row a user, the columns where the header's words begin.
  function parseWho(text) {
    const lines = text.split(/\r\n|\r|\n/).filter((l) => l.trim() !== "");
    if (lines.length < 2 || !/^\d+ users? on:$/.test(lines[0].trim())) return null;
    const head = lines[1];
    const cols = ["USER ID", "WHERE", "SINCE", "VIA", "ADDRESS"].map((w) => head.indexOf(w));
    if (cols.some((c) => c < 0)) return null;
    const cut = (line, i) => line.slice(cols[i], i + 1 < cols.length ? cols[i + 1] : undefined).trim();
    return lines.slice(2).map((line) => {
      const address = cut(line, 4);
      return {
        user: cut(line, 0), where: cut(line, 1), since: cut(line, 2), via: cut(line, 3),
        address: address.replace(/\s*\(operator\)$/, ""), operator: /\(operator\)$/.test(address),
      };
    }).filter((u) => u.user);
  }

  function hostText(text) {
    if (desk.quietWho <= 0) return false;
    const users = parseWho(text);
    if (!users) return false;
    desk.quietWho--;
    desk.server = users;
    drawPeople();
    return true;
  }

  function drawPeople() {
    const body = ui.people.tBodies[0];
    body.textContent = "";
    const inRoom = new Set(page.users());
    for (const u of desk.server) {
      const tr = body.insertRow();
      const name = tr.insertCell();
      name.textContent = u.user;
      if (u.operator) name.append(" ", tag("span", "tag", "operator"));
      tr.insertCell().textContent = (inRoom.has(u.user) ? "in the room" : u.where) + " · " + u.via;
      const actions = tr.insertCell();
      actions.className = "desk-actions";
      // Operators and the user himself the server refuses anyway: no buttons to press in vain.
      if (!u.operator && u.user !== page.user()) {
        actions.append(actButton("kick", u.user, "Kick"), actButton("ban", u.user, "Ban"));
      }
    }
    ui.peopleCount.textContent = desk.server.length ? "(" + desk.server.length + ")" : "";
    ui.peopleNote.hidden = desk.server.length > 0;
    ui.peopleNote.textContent = "Asking the server who is on…";
  }

  function tag(name, className, text) {
    const node = document.createElement(name);
    node.className = className;
    node.textContent = text;
    return node;
  }

  function actButton(kind, user, label) {
    const b = tag("button", "quiet small", label);
    b.type = "button";
    b.dataset.act = kind;
    b.dataset.user = user;
    b.setAttribute("aria-label", label + " " + user);
    return b;
  }

  ui.people.addEventListener("click", (event) => {
    const b = event.target.closest("button[data-act]");
    if (b) openAct(b.dataset.act, b.dataset.user);
  });

  // A kick or a ban is filled in below the table: a reason, and for a ban how long.
  function openAct(kind, user) {
    desk.act = { kind, user };
    ui.act.hidden = false;
    ui.actTitle.textContent = (kind === "ban" ? "Ban " : "Kick ") + user;
    ui.actMinutesLabel.hidden = kind !== "ban";
    ui.actMinutes.required = kind === "ban";
    ui.actReason.value = "";
    ui.actGo.textContent = kind === "ban" ? "Ban " + user : "Kick " + user;
    (kind === "ban" ? ui.actMinutes : ui.actReason).focus();
  }

  function closeAct() {
    desk.act = null;
    ui.act.hidden = true;
  }

  ui.act.addEventListener("submit", (event) => {
    event.preventDefault();
    if (!desk.act || !desk.on) return;
    const reason = ui.actReason.value.trim();
    let line = "/" + desk.act.kind + " " + desk.act.user;
    if (desk.act.kind === "ban") {
      const minutes = Number.parseInt(ui.actMinutes.value, 10);
      if (!Number.isInteger(minutes) || minutes < 1) {
        ui.actMinutes.focus();
        return;
      }
      line += " " + minutes;
    }
    if (reason) line += " " + reason;
    if (page.say(line)) {
      closeAct();
      askWho(500);
      ui.who.focus();
    }
  });
  ui.actCancel.addEventListener("click", () => { closeAct(); ui.who.focus(); });
  ui.act.addEventListener("keydown", (event) => {
    if (event.key === "Escape") { event.preventDefault(); closeAct(); ui.who.focus(); }
  });
  ui.who.addEventListener("click", () => askWho(0));

  ui.announce.addEventListener("submit", (event) => {
    event.preventDefault();
    const text = ui.announceText.value.trim();
    if (text && desk.on && page.say("/announce " + text)) ui.announceText.value = "";
  });

  // ---- the auctioneer's controls: each a typed command, its answer in the log as any line ----
  // Withdraw and retract cannot be undone: they ask for a second press.
  const CONTROLS = {
    pause: { line: "pause" },
    resume: { line: "resume" },
    retract: { line: "retract", confirm: "Really retract it?" },
    withdraw: { line: "withdraw", confirm: "Really withdraw it?" },
  };

  ui.controls.addEventListener("click", (event) => {
    const b = event.target.closest("button[data-desk]");
    const control = b && CONTROLS[b.dataset.desk];
    if (!control || !desk.on) return;
    if (control.confirm && desk.confirm !== b.dataset.desk) {
      resetConfirm();
      desk.confirm = b.dataset.desk;
      b.dataset.label = b.textContent;
      b.textContent = control.confirm;
      b.classList.add("confirming");
      desk.confirmTimer = setTimeout(resetConfirm, 5000);
      return;
    }
    resetConfirm();
    page.say(page.prefix() + control.line);
  });

  function resetConfirm() {
    clearTimeout(desk.confirmTimer);
    desk.confirm = "";
    for (const b of ui.controls.querySelectorAll("button.confirming")) {
      b.textContent = b.dataset.label;
      b.classList.remove("confirming");
    }
  }

  ui.nextForm.addEventListener("submit", (event) => {
    event.preventDefault();
    const n = Number.parseInt(ui.nextLot.value, 10);
    if (!Number.isInteger(n) || n < 0 || !desk.on) return;
    if (page.say(page.prefix() + "next " + n)) ui.nextLot.value = "";
  });

  function drawBlock() {
    const a = page.auction();
    let text = "No lot on the block.";
    if (a && a.lot && a.phase === "bidding") {
      text = "On the block: " + String(a.lot.description || "") + (a.paused ? ", the clock stopped." : ".");
    }
    if (ui.blockNote.textContent !== text) ui.blockNote.textContent = text;
  }

  // ---- absentee maximums: the module's /max listing, for the lot on the block ----
  ui.maxAsk.addEventListener("click", () => {
    if (!desk.on) return;
    desk.maxAsked = true;
    page.say(page.prefix() + "max");
  });

  function drawMaxima() {
    const a = page.auction();
    const onBlock = a && a.lot && a.phase === "bidding" ? String(a.lot.description || "") : "";
    const rows = desk.maxima.filter((m) => m.description === onBlock);
    ui.maxList.textContent = "";
    for (const m of rows) {
      const li = document.createElement("li");
      li.append(tag("strong", "", String(m.amount)), " for " + m.holder);
      ui.maxList.appendChild(li);
    }
    let note = "";
    if (!onBlock) note = "No lot on the block.";
    else if (!rows.length) {
      note = desk.maxAsked || desk.maxima.length ? "None on this lot, as the last listing tells."
        : "The auctioneer lists the maximums it holds when asked; its answer shows here and in the log.";
    }
    if (a && a.absentee && onBlock) note = (note ? note + " " : "") + "The high bid is the house's for an absentee maximum.";
    ui.maxNote.textContent = note;
    ui.maxNote.hidden = !note;
  }

  // ---- the sale so far: lots sold, passed and withdrawn, from the room's events ----
  function lotOf(description) {
    let lot = desk.lots.get(description);
    if (!lot) {
      lot = { number: page.lotNumber(description), description, status: "", price: 0, buyer: "", at: 0, bids: [] };
      desk.lots.set(description, lot);
    }
    if (!Number.isInteger(lot.number)) lot.number = page.lotNumber(description);
    return lot;
  }

  function settle(description, status, price, buyer, at) {
    if (!description) return;
    const lot = lotOf(description);
    lot.status = status;
    lot.price = price || 0;
    lot.buyer = buyer || "";
    lot.at = lot.at || at;
  }

  // One event as the room heard it at `at` (ms since the epoch): live, or replayed from the room's last lines.
  function roomEvent(e, at) {
    switch (e.event) {
      case "STARTED":
        desk.lots.clear();
        desk.maxima = [];
        desk.current = "";
        break;
      case "ITEMUP":
        desk.current = e.description;
        lotOf(e.description).bids = [];
        lotOf(e.description).upAt = at;
        break;
      case "NEWBID":
        if (desk.current) lotOf(desk.current).bids.push({ bidder: e.high_bidder, amount: e.high_bid, at });
        break;
      case "ABSBID":
        if (desk.current) lotOf(desk.current).bids.push({ bidder: "", amount: e.high_bid, at, absentee: true });
        break;
      case "RETRACTED":
        if (desk.current) lotOf(desk.current).bids.pop();
        break;
      case "SOLD":
        settle(e.description, "sold", e.sold_price, e.winner, at);
        break;
      case "NOBIDS":
        settle(desk.current, "passed", 0, "", at);
        break;
      case "WITHDRAWN":
      case "LISTWDRN":
      case "SUMWDRN":
        settle(e.description, "withdrawn", 0, "", at);
        if (Number.isInteger(e.number)) lotOf(e.description).number = e.number;
        break;
      case "LISTSOLD":
        settle(e.description, "sold", e.sold_price, e.winner, at);
        lotOf(e.description).number = e.number;
        break;
      case "LISTITEM":
      case "LISTCUR":
        if (desk.lots.has(e.description)) lotOf(e.description).number = e.number;
        break;
      case "SUMLINE": {
        const known = desk.lots.get(e.description);
        if (e.sold_price > 0) settle(e.description, "sold", e.sold_price, e.winner, at);
        else if (!known || !known.status) settle(e.description, "passed", 0, "", at);
        break;
      }
      default:
        break;
    }
  }

  function events(list, at) {
    // A listing of maxima is one answer, whole: the page's own quiet ones (an operator's hold everybody's) and the button's.
    if (list.length && (list[0].event === "MAXLINE" || list[0].event === "MAXNONE")) {
      desk.maxima = list.filter((e) => e.event === "MAXLINE")
        .map((e) => ({ number: e.number, description: e.description, amount: e.amount, holder: e.holder }));
    }
    for (const e of list) roomEvent(e, at);
    if (desk.on) drawAll();
  }

  function roomLines(lines) {
    desk.lots.clear();
    desk.current = "";
    for (const line of lines) for (const e of line.events) roomEvent(e, line.at);
    if (desk.on) drawAll();
  }

  // The room's record of the lot on the block has every bid with its time: it stands over what the lines told.
  function auction(a) {
    if (a && a.lot && a.phase === "bidding" && Array.isArray(a.history)) {
      const description = String(a.lot.description || "");
      desk.current = description;
      const lot = lotOf(description);
      lot.bids = a.history.filter((b) => b && Number.isInteger(b.amount) && Number.isFinite(b.at))
        .map((b) => ({ bidder: String(b.bidder || ""), amount: b.amount, at: b.at, absentee: !!b.absentee }));
    }
    if (a && a.result && typeof a.result.description === "string" && (a.phase === "sold" || a.phase === "passed")) {
      const r = a.result;
      settle(r.description, r.withdrawn ? "withdrawn" : r.sold ? "sold" : "passed", r.price, r.winner, Date.now());
    }
    if (desk.on) drawAll();
  }

  function finished() {
    return [...desk.lots.values()].filter((l) => l.status)
      .sort((x, y) => (x.at - y.at) || ((x.number || 0) - (y.number || 0)));
  }

  function priceText(lot) {
    return lot.status === "sold" ? String(lot.price) : lot.status;
  }

  function drawSale() {
    const rows = finished();
    const body = ui.sale.tBodies[0];
    body.textContent = "";
    for (const lot of rows) {
      const tr = body.insertRow();
      tr.className = lot.status;
      tr.insertCell().textContent = Number.isInteger(lot.number) ? String(lot.number) : "";
      tr.insertCell().textContent = lot.description;
      tr.insertCell().textContent = priceText(lot);
      tr.insertCell().textContent = lot.buyer || "—";
    }
    const sold = rows.filter((l) => l.status === "sold");
    const total = sold.reduce((sum, l) => sum + l.price, 0);
    ui.saleCount.textContent = rows.length ? "(" + sold.length + " sold, " + total + " in all)" : "";
    ui.saleNote.hidden = rows.length > 0;
    ui.csv.disabled = rows.length === 0;
  }

  // ---- the sales as CSV, made here from the table: the columns of `wgserver sales --csv` ----
  // A text a spreadsheet would take for a formula gets a leading apostrophe, as the server's CSV does.
  function csvField(text) {
    let value = String(text);
    if (value && "=+-@\t\r".includes(value[0])) value = "'" + value;
    const quote = /[,"\r\n]/.test(value) || (value && (value[0] === " " || value[value.length - 1] === " "));
    return quote ? '"' + value.replace(/"/g, '""') + '"' : value;
  }

  const two = (n) => String(n).padStart(2, "0");

  function salesCsv() {
    const lines = ["date,time,buyer,lot,price,description"];
    for (const lot of finished()) {
      const when = new Date(lot.at || Date.now());
      const date = when.getFullYear() + "-" + two(when.getMonth() + 1) + "-" + two(when.getDate());
      const time = two(when.getHours()) + ":" + two(when.getMinutes());
      lines.push([date, time, lot.buyer, Number.isInteger(lot.number) ? String(lot.number) : "", priceText(lot),
        lot.description].map(csvField).join(","));
    }
    return lines.join("\r\n") + "\r\n";
  }

  ui.csv.addEventListener("click", () => {
    const url = URL.createObjectURL(new Blob([salesCsv()], { type: "text/csv;charset=utf-8" }));
    const link = document.createElement("a");
    const now = new Date();
    link.href = url;
    link.download = "sales-" + now.getFullYear() + "-" + two(now.getMonth() + 1) + "-" + two(now.getDate()) + ".csv";
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  });

  // ---- a lot's bids over time, drawn as an inline SVG: amount against seconds since the lot came up ----
  function chartLots() {
    return [...desk.lots.values()].filter((l) => l.bids.length > 0);
  }

  function drawChartChoice() {
    const lots = chartLots();
    const key = lots.map((l) => l.description).join("\n");
    if (ui.chartLot.dataset.key !== key) {
      ui.chartLot.dataset.key = key;
      ui.chartLot.textContent = "";
      ui.chartLot.appendChild(new Option("The latest lot bid on", ""));
      for (const l of lots) {
        ui.chartLot.appendChild(new Option((Number.isInteger(l.number) ? l.number + ": " : "") + l.description, l.description));
      }
    }
    if (!lots.some((l) => l.description === desk.chartChosen)) desk.chartChosen = "";
    ui.chartLot.value = desk.chartChosen;
  }

  ui.chartLot.addEventListener("change", () => {
    desk.chartChosen = ui.chartLot.value;
    drawChart();
  });

  function svg(name, attrs, text) {
    const node = document.createElementNS(SVG, name);
    for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // The lot picked, else the lot on the block once it has a bid, else the last lot that had one.
  function chartedLot() {
    if (desk.chartChosen) return desk.lots.get(desk.chartChosen) || null;
    const current = desk.lots.get(desk.current);
    if (current && current.bids.length) return current;
    const lots = chartLots();
    return lots.length ? lots.reduce((x, y) => (y.bids[y.bids.length - 1].at > x.bids[x.bids.length - 1].at ? y : x)) : null;
  }

  function drawChart() {
    const lot = chartedLot();
    const bids = lot ? lot.bids : [];
    const W = 300, H = 160, L = 40, R = 10, T = 10, B = 26;
    ui.chart.textContent = "";
    ui.chart.setAttribute("viewBox", "0 0 " + W + " " + H);
    ui.chart.toggleAttribute("hidden", !bids.length);   // an svg element has no hidden property
    ui.chartLot.parentElement.hidden = !chartLots().length;
    if (!bids.length) {
      ui.chartCaption.textContent = "No lot has had a bid yet.";
      return;
    }
    const start = Math.min(lot.upAt || bids[0].at, bids[0].at);
    // A lot still on the block runs to now; a finished one to its hammer.
    const end = Math.max(bids[bids.length - 1].at, lot.status ? lot.at : Date.now(), start + 1000);
    const low = Math.min(...bids.map((b) => b.amount));
    const high = Math.max(...bids.map((b) => b.amount));
    const bottom = Math.max(0, low - Math.ceil((high - low) * 0.1 + 1));
    const top = high + Math.ceil((high - low) * 0.1 + 1);
    const x = (t) => L + ((t - start) / (end - start)) * (W - L - R);
    const y = (v) => T + (1 - (v - bottom) / (top - bottom)) * (H - T - B);
    ui.chart.append(
      svg("line", { x1: L, y1: H - B, x2: W - R, y2: H - B, class: "axis" }),
      svg("line", { x1: L, y1: T, x2: L, y2: H - B, class: "axis" }),
      svg("text", { x: L - 4, y: y(high) + 4, "text-anchor": "end", class: "tick" }, String(high)),
      svg("text", { x: L - 4, y: y(low) + 4, "text-anchor": "end", class: "tick" }, String(low)),
      svg("text", { x: L, y: H - 8, class: "tick" }, "0 s"),
      svg("text", { x: W - R, y: H - 8, "text-anchor": "end", class: "tick" }, Math.round((end - start) / 1000) + " s"));
    // A step line: each bid stands until the next.
    let path = "";
    bids.forEach((b, i) => {
      path += (i ? " H" + x(b.at).toFixed(1) + " V" : "M" + x(b.at).toFixed(1) + " ") + y(b.amount).toFixed(1);
    });
    path += " H" + x(end).toFixed(1);
    ui.chart.append(svg("path", { d: path, class: "bids" }));
    for (const b of bids) {
      const dot = svg("circle", { cx: x(b.at).toFixed(1), cy: y(b.amount).toFixed(1), r: 3.5, class: b.absentee ? "dot absentee" : "dot" });
      dot.append(svg("title", {}, b.amount + " by " + (b.absentee ? "an absentee bidder" : b.bidder)));
      ui.chart.append(dot);
    }
    const seconds = Math.round((bids[bids.length - 1].at - start) / 1000);
    ui.chartCaption.textContent = "Bids on " + lot.description + ": " + bids.length + (bids.length === 1 ? " bid, " : " bids, ")
      + "from " + bids[0].amount + " to " + bids[bids.length - 1].amount + " in " + seconds + " s.";
    ui.chart.setAttribute("aria-label", ui.chartCaption.textContent);
  }

  function drawAll() {
    if (!desk.on) return;
    drawBlock();
    drawMaxima();
    drawSale();
    drawChartChoice();
    drawChart();
  }

  page.listen({
    rights,
    loggedOff,
    hostText,
    events,
    roomLines,
    auction,
    users: () => { if (desk.on) { drawPeople(); askWho(0); } },
  });
})();
