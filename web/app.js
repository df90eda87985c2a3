// Gavelry's browser page: talks JSON over a WebSocket to wgserver and shows
// the auction room as a live-bidding client beside its chat. No build step,
// no libraries.
"use strict";

(() => {
  const TOKEN_KEY = "gavelry.session";
  const ALERTS_KEY = "gavelry.alerts";
  const MAX_ENTRIES = 500;           // older lines leave the log
  const RENDER_BATCH = 250;          // lines added to the log per animation frame
  const MAX_RETRY_MS = 15000;
  const BID_ANSWER_MS = 10000;       // a bid without an answer this long is given up
  const MAX_BID = 32767;
  const HISTORY_LINES = 50;          // typed lines kept for the up and down keys

  const $ = (id) => document.getElementById(id);
  const ui = {
    status: $("status"), whoami: $("whoami"), logoff: $("logoff"),
    logonView: $("logon-view"), logonForm: $("logon-form"), logonUser: $("logon-user"),
    logonPassword: $("logon-password"), logonButton: $("logon-button"), logonError: $("logon-error"),
    logonTitle: $("logon-title"), logonAgain: $("logon-again"), logonAgainLabel: $("logon-again-label"),
    logonHint: $("logon-hint"), logonNotice: $("logon-notice"), registerToggle: $("register-toggle"),
    takeOver: $("take-over"),
    roomView: $("room-view"), log: $("log"), jump: $("jump"), sayForm: $("say-form"), sayInput: $("say-input"),
    bidForm: $("bid-form"), bidAmount: $("bid-amount"), quickBids: $("quick-bids"), bidNote: $("bid-note"),
    people: $("people"), peopleCount: $("people-count"), peopleBox: $("people-box"),
    lotCard: $("lot-card"), lotState: $("lot-state"), lotClock: $("lot-clock"), lotTitle: $("lot-title"),
    lotBid: $("lot-bid"), lotCalls: $("lot-calls"),
    you: $("you"), youText: $("you-text"), youBid: $("you-bid"), youMail: $("you-mail"), youClose: $("you-close"),
    lots: $("lots"), lotsCount: $("lots-count"), lotsNote: $("lots-note"), lotsBox: $("lots-box"),
    history: $("history"), historyNote: $("history-note"), historyBox: $("history-box"),
    alerts: $("alerts"), alertSound: $("alert-sound"), alertNotify: $("alert-notify"), alertTitle: $("alert-title"),
    mailButton: $("mail-button"), mailCount: $("mail-count"),
  };

  const state = {
    ws: null,
    user: "",
    prefix: "/",
    operator: false,
    users: [],
    loggingOff: false,
    retryMs: 1000,
    retryTimer: null,
    retryAt: 0,
    everWelcomed: false,
    quietReconnect: false,   // the next open keeps the log-on card as it is
    registering: false,              // the card makes a new account instead of logging on
    stick: true,                     // the log follows new lines while scrolled to its end
    auction: null,                   // the server's last "auction" message
    auctionAt: 0,                    // performance.now() when it came
    pending: null,                   // {amount, timer}: a bid sent, not yet answered
    quietItems: 0,                   // "items" asked for the lots panel, answers not yet in
    itemsTimer: null,
    noAccess: false,
    you: "",                         // "", "high", "outbid", "won"
    wonKey: "",                      // the lot whose win was shown
    dismissedKey: "",
    typed: [],                       // input history, oldest first
    typedAt: -1,
    draft: "",
    reconnected: false,              // the next arrival is a reconnect
    lastN: 0,                        // the "n" of the last message seen (pages on an edge), for a resume
    lotNumbers: new Map(),           // description to lot number, from the last listing
    lots: [],                        // the last listing's lines
  };

  // ---- the session token: kept for this tab only, never the password ----
  const token = {
    get() { try { return sessionStorage.getItem(TOKEN_KEY) || ""; } catch (e) { return ""; } },
    set(value) { try { sessionStorage.setItem(TOKEN_KEY, value); } catch (e) { /* private mode */ } },
    clear() { try { sessionStorage.removeItem(TOKEN_KEY); } catch (e) { /* private mode */ } },
  };

  // ---- the auctioneer's events: what each carries; anything else is shown as text alone ----
  const INT = "number", TEXT = "string", TEXT_OR_NULL = "string?";
  const EVENT_FIELDS = {
    STARTED: {}, NOBIDS: {}, SUMHDR: {}, SUMFTR: {}, LISTHDR: {}, LISTFTR: {},
    NOAUCT: {}, NOACCESS: {}, JUSTDONE: {}, RUNNING: {}, BIDUSAGE: {},
    ITEMUP: { description: TEXT, start_bid: INT },
    NEWBID: { high_bidder: TEXT, high_bid: INT },
    CALL: { call: INT, description: TEXT, high_bid: INT, high_bidder: TEXT_OR_NULL, min_next_bid: INT },
    PATTER: { patter: INT, description: TEXT, high_bid: INT, high_bidder: TEXT_OR_NULL, min_next_bid: INT },
    SOLD: { winner: TEXT, description: TEXT, sold_price: INT },
    SUMLINE: { winner: TEXT, description: TEXT, sold_price: INT },
    CURITEM: { number: INT, description: TEXT, high_bid: INT, high_bidder: TEXT_OR_NULL },
    LISTITEM: { number: INT, description: TEXT, start_bid: INT },
    LISTCUR: { number: INT, description: TEXT, high_bid: INT, high_bidder: TEXT_OR_NULL },
    LISTSOLD: { number: INT, description: TEXT, sold_price: INT, winner: TEXT },
    LOWBID: { amount: INT, high_bid: INT },
    COOLING: { clock: INT },
  };
  const warnedEvents = new Set();

  function validEvent(e) {
    if (!e || typeof e !== "object" || typeof e.event !== "string") return false;
    const fields = EVENT_FIELDS[e.event];
    let ok = !!fields;
    for (const [name, kind] of Object.entries(fields || {})) {
      const v = e[name];
      if (kind === INT) ok = ok && Number.isInteger(v);
      else if (kind === TEXT) ok = ok && typeof v === "string";
      else ok = ok && (v === null || typeof v === "string");
    }
    if (!ok && !warnedEvents.has(String(e.event))) {
      warnedEvents.add(String(e.event));
      console.warn("Gavelry: an auction event the page does not understand; its text is shown alone:", e);
    }
    return ok;
  }

  function eventsOf(list) {
    return Array.isArray(list) ? list.filter(validEvent) : [];
  }

  // ---- connection ----
  function socketUrl() {
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    return scheme + location.host + "/ws";
  }

  function setStatus(kind, text) {
    ui.status.dataset.state = kind;
    ui.status.textContent = text;
  }

  function connect() {
    clearTimeout(state.retryTimer);
    state.retryAt = 0;
    setStatus("connecting", state.everWelcomed ? "Reconnecting…" : "Connecting…");
    let ws;
    try {
      ws = new WebSocket(socketUrl());
    } catch (e) {
      scheduleReconnect();
      return;
    }
    state.ws = ws;
    ws.onopen = () => {
      state.retryMs = 1000;
      setStatus("online", "Connected");
      const saved = token.get();
      // Through whichever edge took this socket: the session's core sends what came after lastN.
      if (saved && state.lastN > 0) send({ type: "resume", token: saved, last: state.lastN });
      else if (saved) send({ type: "resume", token: saved });
      else if (state.quietReconnect) state.quietReconnect = false;   // the card stays as the user left it
      else showLogon();
    };
    ws.onmessage = (event) => {
      let message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      if (!message || typeof message.type !== "string") return;
      // A new session numbers afresh from its welcome.
      if (message.type === "welcome") state.lastN = 0;
      if (Number.isInteger(message.n) && message.n > state.lastN) state.lastN = message.n;
      try {
        handle(message);
      } catch (e) {
        // One bad message must not stop the page.
        console.warn("Gavelry: a message from the server could not be shown:", e, message);
      }
    };
    ws.onclose = (event) => {
      if (state.ws !== ws) return;
      state.ws = null;
      cancelPending("The connection dropped before your bid was answered.");
      if (state.loggingOff) {
        state.loggingOff = false;
        showLogon();
        scheduleReconnect(500);
        return;
      }
      // A socket left at the log-on card is closed after a while; a new one
      // takes its place unseen, so that nothing typed there is lost.
      if (event.reason === "no log-on in time" && !ui.logonView.hidden) {
        state.quietReconnect = true;
        scheduleReconnect(0);
        return;
      }
      if (event.reason) addEntry({ kind: "system", text: "The connection closed: " + event.reason + "." });
      scheduleReconnect();
    };
  }

  function scheduleReconnect(ms) {
    clearTimeout(state.retryTimer);
    // Jittered, so that the pages of an edge that died do not all come back in the same moment.
    const wait = ms !== undefined ? ms : Math.round(state.retryMs * (0.5 + Math.random()));
    state.retryMs = Math.min(state.retryMs * 2, MAX_RETRY_MS);
    state.retryAt = Date.now() + wait;
    showRetry();
    state.retryTimer = setTimeout(connect, wait);
  }

  function showRetry() {
    if (!state.retryAt) return;
    if (!navigator.onLine) {
      setStatus("offline", "Offline");
      return;
    }
    const seconds = Math.max(0, Math.ceil((state.retryAt - Date.now()) / 1000));
    setStatus("reconnecting", seconds > 0 ? "Reconnecting in " + seconds + " s" : "Reconnecting…");
  }

  window.addEventListener("online", () => { if (!state.ws) connect(); });
  window.addEventListener("offline", () => { if (!state.ws) showRetry(); });

  function send(message) {
    if (!state.ws || state.ws.readyState !== WebSocket.OPEN) return false;
    state.ws.send(JSON.stringify(message));
    return true;
  }

  // ---- what the server says ----
  function handle(m) {
    switch (m.type) {
      case "hello":
        break;
      case "welcome":
        state.user = String(m.user || "");
        state.prefix = typeof m.prefix === "string" && m.prefix.length === 1 && m.prefix !== " " ? m.prefix : "";
        setOperator(!!m.operator, false);
        setAbsentee(!!m.absentee);
        if (m.token) token.set(String(m.token));
        setRegistering(false);
        showRoom();
        break;
      case "refused":
        if (!m.retry) token.clear();
        showLogon(String(m.text || "Log-on refused."));
        // On by telnet: this log-on may close that session, as a second telnet log-on would.
        ui.takeOver.hidden = !m.take_over;
        if (m.take_over) ui.takeOver.focus();
        break;
      case "rights":
        setOperator(!!m.operator, true);
        break;
      case "room":
        roomArrived(m);
        break;
      case "auction":
        setAuction(m, true);
        break;
      case "client":
        clientMessage(String(m.kind || ""), String(m.text || ""), eventsOf(m.events));
        break;
      case "text":
        hostText(String(m.text || ""));
        break;
      case "chat":
        addEntry({ kind: "talk", text: String(m.text || ""), from: String(m.from || "") });
        break;
      case "users":
        setUsers(Array.isArray(m.users) ? m.users.map(String) : []);
        break;
      case "error":
        addEntry({ kind: "error", text: String(m.text || "") });
        break;
      case "bye":
        token.clear();
        // Said in plain words on the log-on card, unless the user logged off.
        if (!state.loggingOff) setNotice(m.text ? "Your session ended: " + String(m.text) : "Your session ended.");
        state.loggingOff = true;
        if (m.text) addEntry({ kind: "system", text: String(m.text) });
        break;
      default:
        if (m.type.startsWith("mail")) mailMessage(m);
        break;
    }
  }

  // The module's lines end in CR; any of CR, LF or CR LF is one line break.
  function toLines(text) {
    const lines = text.split(/\r\n|\r|\n/);
    while (lines.length && lines[0].trim() === "") lines.shift();
    while (lines.length && lines[lines.length - 1].trim() === "") lines.pop();
    return lines;
  }

  // Client messages carry their sender ahead of the text: "NAME<TAB>text",
  // or "0<TAB>NAME<TAB><TAB>text" in the older form.
  function splitSender(text) {
    const match = /^0\t([^\t]*)\t\t/.exec(text) || /^([^\t\r\n]{1,40})\t/.exec(text);
    return match ? { from: match[1], body: text.slice(match[0].length) } : { from: "", body: text };
  }

  function clientMessage(kind, text, events) {
    hooks.call("events", events, Date.now());
    const { from, body } = splitSender(text);
    const names = events.map((e) => e.event);
    if (maxAnswer(events, body)) return;
    // The lots panel asked for this listing itself: it goes there, not to the log.
    if (state.quietItems > 0 && (names[0] === "LISTHDR" || names[0] === "NOACCESS")) {
      state.quietItems--;
      if (names[0] === "NOACCESS") {
        state.noAccess = true;
        ui.lotsNote.textContent = "Your account cannot use the auction's commands.";
        ui.lotsNote.hidden = false;
      } else {
        setLots(events);
      }
      return;
    }
    if (names.includes("LISTHDR")) setLots(events);
    for (const e of events) liveEvent(e, body);
    // After each announcement the auctioneer sends the line end alone: nothing to show.
    if (toLines(body).length === 0) return;
    if (from === "Auctioneer") addEntry({ kind: "auctioneer", text: body, from, events });
    else addEntry({ kind: from ? "talk" : "system", text: body, from });
  }

  // Text from the host: the teleconference's lines, "NAME: text" for talk.
  function hostText(text) {
    if (hooks.call("hostText", text)) return;   // an answer the desk asked for itself
    const lines = toLines(text);
    // A listing (/who, /channels, /help) keeps its columns: one block, in the auctioneer's monospace font.
    if (lines.length > 1 && !lines.some((line) => talkLine(line))) {
      addEntry({ kind: "system", text: lines.join("\n"), block: true });
      return;
    }
    for (const line of lines) {
      const talk = talkLine(line);
      if (talk) {
        addEntry({ kind: "talk", text: talk[2], from: talk[1] });
      } else if (line.trim() !== "") {
        addEntry({ kind: "system", text: line });
      }
    }
  }

  function talkLine(line) {
    const talk = /^([!-~]{1,29}): (.*)$/.exec(line);
    return talk && state.users.includes(talk[1]) && talk[1] !== state.user ? talk : null;
  }

  // ---- the room on arrival: the lot card and the last lines ----
  function roomArrived(m) {
    clearLog();
    const lines = Array.isArray(m.lines) ? m.lines : [];
    hooks.call("roomLines", lines.filter((l) => l && typeof l === "object")
      .map((l) => ({ at: Number.isFinite(l.at) ? l.at : Date.now(), events: eventsOf(l.events) })));
    for (const line of lines) {
      if (!line || typeof line !== "object") continue;
      const kind = ["auctioneer", "talk", "system"].includes(line.kind) ? line.kind : "system";
      const from = typeof line.from === "string" ? line.from : "";
      const mine = kind === "talk" && from === state.user;
      addEntry({
        kind: mine ? "me" : kind, from, text: String(line.text || ""),
        at: Number.isFinite(line.at) ? line.at : Date.now(), events: eventsOf(line.events),
      });
    }
    // What was said before, then where it ends, then the arrival: the divider marks the moment.
    const when = timeFormat.format(new Date());
    if (lines.length) addEntry({ kind: "divider", text: (state.reconnected ? "Reconnected at " : "You came in at ") + when });
    else if (state.reconnected) addEntry({ kind: "system", text: "Reconnected." });
    state.reconnected = false;
    if (m.auction && typeof m.auction === "object") setAuction(m.auction, false);
    askItems(0);
    askMaxima(0);
  }

  // ---- the log: lines wait in a queue and are drawn once per frame ----
  const queue = [];
  let frameAsked = false;

  function nearBottom() {
    return ui.log.scrollHeight - ui.log.scrollTop - ui.log.clientHeight < 40;
  }

  function toBottom() {
    ui.log.scrollTop = ui.log.scrollHeight;
    state.stick = true;
    ui.jump.hidden = true;
  }

  function clearLog() {
    queue.length = 0;
    ui.log.textContent = "";
    state.stick = true;
    ui.jump.hidden = true;
  }

  function addEntry(entry) {
    if (entry.kind !== "divider" && toLines(entry.text || "").length === 0) return;
    entry.at = entry.at || Date.now();
    queue.push(entry);
    // A flood keeps only what the log would show anyway.
    if (queue.length > MAX_ENTRIES) queue.splice(0, queue.length - MAX_ENTRIES);
    if (!frameAsked) {
      frameAsked = true;
      requestAnimationFrame(drawQueued);
    }
  }

  const timeFormat = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });

  function drawQueued() {
    frameAsked = false;
    const batch = queue.splice(0, RENDER_BATCH);
    const fragment = document.createDocumentFragment();
    let last = ui.log.lastElementChild;
    let own = false;
    for (const entry of batch) {
      const node = makeEntry(entry, last);
      fragment.appendChild(node);
      last = node;
      own = own || entry.kind === "me";
    }
    ui.log.appendChild(fragment);
    let extra = ui.log.childElementCount - MAX_ENTRIES;
    while (extra-- > 0) ui.log.firstElementChild.remove();
    if (state.stick || own) toBottom();
    else if (batch.length) ui.jump.hidden = false;
    if (queue.length && !frameAsked) {
      frameAsked = true;
      requestAnimationFrame(drawQueued);
    }
  }

  function makeEntry(entry, last) {
    const node = document.createElement("div");
    const from = entry.from || "";
    node.className = "entry " + entry.kind + (entry.block ? " block" : "");
    node.dataset.from = from;
    if (entry.kind === "divider") {
      node.setAttribute("role", "separator");
      node.textContent = entry.text;
      return node;
    }
    // A run of lines from one sender shows the name once.
    if (from && last && last.dataset.from === from && last.classList.contains(entry.kind)) node.classList.add("more");
    const when = new Date(entry.at);
    const stamp = document.createElement("time");
    stamp.dateTime = when.toISOString();
    stamp.textContent = timeFormat.format(when);
    node.appendChild(stamp);
    if (from) {
      const who = document.createElement("span");
      who.className = "from";
      who.textContent = entry.kind === "me" ? "You" : from;
      node.appendChild(who);
    }
    const table = entry.kind === "auctioneer" ? eventTable(entry.events || []) : null;
    if (table) {
      node.classList.add("has-table");
      node.appendChild(table);
    } else {
      const body = document.createElement("span");
      body.className = "text";
      body.textContent = toLines(entry.text).join("\n");   // shown with white-space: pre-wrap
      node.appendChild(body);
    }
    const names = (entry.events || []).map((e) => e.event);
    if (names.includes("SOLD")) node.classList.add("sold");
    if (names.includes("NEWBID")) node.classList.add("new-bid");
    return node;
  }

  // The catalogue and the summary as tables that stay readable on a phone.
  function eventTable(events) {
    const names = events.map((e) => e.event);
    if (names.includes("LISTHDR")) {
      const rows = events.filter((e) => e.event.startsWith("LIST") && e.number !== undefined);
      if (!rows.length) return null;
      return makeTable("The catalogue", ["Lot", "Item", "Price"],
        rows.map((e) => [String(e.number), e.description, lotPrice(e)]));
    }
    if (names.includes("SUMHDR")) {
      const rows = events.filter((e) => e.event === "SUMLINE" || e.event === "SUMWDRN");
      return makeTable("That's the auction: how it went", ["Buyer", "Lot", "Price"],
        rows.map((e) => [e.winner || "—", e.description,
          e.event === "SUMWDRN" ? "withdrawn" : e.sold_price ? String(e.sold_price) : "not sold"]));
    }
    return null;
  }

  function lotPrice(e) {
    if (e.event === "LISTSOLD") return "sold " + e.sold_price + " to " + e.winner;
    if (e.event === "LISTWDRN") return "withdrawn";
    if (e.event === "LISTCUR") return "now " + e.high_bid + (e.high_bidder ? " by " + e.high_bidder : "");
    return "opens at " + e.start_bid;
  }

  function makeTable(caption, heads, rows) {
    const wrap = document.createElement("div");
    wrap.className = "table-wrap";
    const table = document.createElement("table");
    const cap = document.createElement("caption");
    cap.textContent = caption;
    table.appendChild(cap);
    const head = table.createTHead().insertRow();
    for (const h of heads) {
      const th = document.createElement("th");
      th.scope = "col";
      th.textContent = h;
      head.appendChild(th);
    }
    const body = table.createTBody();
    for (const row of rows) {
      const tr = body.insertRow();
      for (const cell of row) tr.insertCell().textContent = cell;
    }
    wrap.appendChild(table);
    return wrap;
  }

  // Only the reader scrolling up lets go of the end: a log that shrinks
  // (the card above it grew) or a flood of lines does not.
  let lastScrollTop = 0;
  ui.log.addEventListener("scroll", () => {
    if (nearBottom()) state.stick = true;
    else if (ui.log.scrollTop < lastScrollTop) state.stick = false;
    lastScrollTop = ui.log.scrollTop;
    if (state.stick) ui.jump.hidden = true;
  });
  ui.jump.addEventListener("click", () => { toBottom(); ui.sayInput.focus(); });
  // A phone turned or a keyboard shown resizes the log; its end stays in view.
  new ResizeObserver(() => { if (state.stick) toBottom(); }).observe(ui.log);

  function setUsers(users) {
    state.users = users;
    ui.people.textContent = "";
    for (const user of users) {
      const li = document.createElement("li");
      li.textContent = user;
      if (user === state.user) li.className = "self";
      ui.people.appendChild(li);
    }
    ui.peopleCount.textContent = String(users.length);
    hooks.call("users", users);
  }

  // ---- the lot card ----
  function setAuction(a, live) {
    const before = state.auction;
    state.auction = a;
    state.auctionAt = performance.now();
    drawCard();
    drawQuickBids();
    drawHistory(a);
    if (state.lots.length) drawLots();
    updateYou(before, live);
    hooks.call("auction", a);
  }

  function lotName(a) {
    const lot = a && a.lot;
    if (!lot || typeof lot !== "object") return "";
    // The server knows the number once somebody asked; the lots panel may know it already.
    const number = Number.isInteger(lot.number) ? lot.number : state.lotNumbers.get(String(lot.description || ""));
    return (Number.isInteger(number) ? "Lot " + number + ": " : "") + String(lot.description || "");
  }

  function stateLine(a) {
    const calls = Number.isInteger(a.calls) ? a.calls : 7;
    const desk = deskLine(a);
    if (desk) return desk;
    switch (a.phase) {
      case "starting": return "The auction is opening…";
      case "bidding":
        return a.call > 0 ? "Bidding: call " + a.call + " of " + calls : "Bidding open";
      case "sold":
        return a.result && a.result.sold ? "Sold to " + a.result.winner + " for " + a.result.price : "Sold";
      case "passed": return "Passed: no bids";
      case "cooling": return "The auction is over; cooling down";
      default: return "Waiting for the next auction";
    }
  }

  function drawCard() {
    const a = state.auction;
    if (!a) return;
    ui.lotCard.dataset.phase = String(a.phase || "idle");
    const line = stateLine(a);
    if (ui.lotState.textContent !== line) ui.lotState.textContent = line;
    const name = lotName(a);
    ui.lotTitle.textContent = name || (a.phase === "sold" || a.phase === "passed" ? String(a.result && a.result.description || "")
      : "No lot on the block");
    if (a.lot && (a.phase === "bidding" || a.phase === "sold" || a.phase === "passed")) {
      if (a.phase === "passed") ui.lotBid.textContent = "No bids; it comes up again at the next auction.";
      else if (a.high_bidder || a.absentee) {
        ui.lotBid.textContent = "";
        const amount = document.createElement("strong");
        amount.textContent = String(a.high_bid);
        ui.lotBid.append(a.phase === "sold" ? "Hammer down at " : "High bid ", amount, " " + bidderName(a));
      } else {
        ui.lotBid.textContent = "Opening bid " + a.high_bid + ", no bids yet";
      }
    } else if (a.phase === "cooling" && Array.isArray(a.summary)) {
      const sold = a.summary.filter((s) => s && s.sold_price > 0).length;
      ui.lotBid.textContent = sold + " of " + a.summary.length + " lots sold. A new auction opens after the cool-down.";
    } else {
      ui.lotBid.textContent = a.phase === "starting" ? "The first lot comes up in a moment." : "";
    }
    drawDeskState(a);
    drawCalls(a);
    drawClock();
    drawLotPicture(a);
    drawMaxBox();
  }

  function drawCalls(a) {
    const calls = Number.isInteger(a.calls) ? a.calls : 7;
    const made = a.phase === "bidding" && Number.isInteger(a.call) ? a.call : a.phase === "sold" ? calls : 0;
    ui.lotCalls.hidden = !(a.lot && (a.phase === "bidding" || a.phase === "sold"));
    if (ui.lotCalls.childElementCount !== calls) {
      ui.lotCalls.textContent = "";
      for (let i = 1; i <= calls; i++) {
        const li = document.createElement("li");
        li.textContent = String(i);
        ui.lotCalls.appendChild(li);
      }
    }
    ui.lotCalls.setAttribute("aria-label", "Call " + made + " of " + calls);
    [...ui.lotCalls.children].forEach((li, i) => {
      li.classList.toggle("done", i < made);
      li.classList.toggle("next", i === made && a.phase === "bidding");
    });
  }

  // The countdowns run on the page's clock from what the server said.
  function drawClock() {
    const a = state.auction;
    if (!a) return;
    const since = performance.now() - state.auctionAt;
    let text = "";
    if (Number.isFinite(a.next_call_in_ms) && (a.phase === "bidding")) {
      const next = Math.max(0, a.next_call_in_ms - since);
      const seconds = Number.isInteger(a.call_seconds) ? a.call_seconds : 10;
      const left = (Number.isInteger(a.calls) ? a.calls : 7) - (Number.isInteger(a.call) ? a.call : 0);
      const hammer = next + left * seconds * 1000;
      text = "Next call in " + Math.ceil(next / 1000) + " s · hammer in " + Math.ceil(hammer / 1000) + " s";
    } else if (Number.isFinite(a.cooldown_left_ms) && a.phase === "cooling") {
      const left = Math.ceil(Math.max(0, a.cooldown_left_ms - since) / 1000);
      text = left > 0 ? "Cool-down ends in " + left + " s" : "Cool-down over";
    }
    text = deskClock(a, text);
    if (ui.lotClock.textContent !== text) ui.lotClock.textContent = text;
  }

  setInterval(() => { drawClock(); showRetry(); }, 500);

  // ---- one-click bids ----
  // The next sensible amounts: one above the high bid (or the opening bid
  // itself before anybody bids), a few round steps above it, and the
  // auctioneer's suggestion when it lies among them.
  function quickAmounts(a) {
    // While the clock stands the auctioneer takes no bids.
    if (!a || a.phase !== "bidding" || !a.lot || !Number.isInteger(a.high_bid) || a.paused) return [];
    const high = a.high_bid;
    const first = a.high_bidder || a.absentee ? high + 1 : high;
    const step = high < 50 ? 5 : high < 200 ? 10 : high < 1000 ? 50 : high < 5000 ? 100 : 500;
    const amounts = [first];
    for (let next = Math.floor(first / step) * step + step; amounts.length < 4; next += step) amounts.push(next);
    const suggested = a.min_next_bid;
    if (Number.isInteger(suggested) && suggested > first && suggested < amounts[amounts.length - 1]
        && !amounts.includes(suggested)) {
      amounts.push(suggested);
      amounts.sort((x, y) => x - y);
    }
    return amounts.filter((v) => v >= 0 && v <= MAX_BID);
  }

  let pendingFocus = -1;             // the quick bid that had the focus while the bids were disabled
  function drawQuickBids() {
    const amounts = quickAmounts(state.auction);
    const key = amounts.join(",") + "|" + (state.pending ? state.pending.amount : "");
    if (ui.quickBids.dataset.key === key) return;
    ui.quickBids.dataset.key = key;
    // A keyboard user keeps their place when the amounts move under them.
    const focused = [...ui.quickBids.children].indexOf(document.activeElement);
    ui.quickBids.textContent = "";
    for (const amount of amounts) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "quick";
      button.dataset.amount = String(amount);
      if (state.pending) {
        button.disabled = true;
        if (state.pending.amount === amount) {
          button.classList.add("pending");
          button.setAttribute("aria-busy", "true");
          button.textContent = "Bidding " + amount + "…";
        } else {
          button.textContent = "Bid " + amount;
        }
      } else {
        button.textContent = "Bid " + amount;
        if (amount === state.auction.min_next_bid) button.title = "The auctioneer's suggestion";
      }
      ui.quickBids.appendChild(button);
    }
    ui.quickBids.hidden = amounts.length === 0;
    if (ui.quickBids.firstElementChild) ui.quickBids.firstElementChild.setAttribute("aria-keyshortcuts", "Alt+B");
    if (focused >= 0) {
      const again = ui.quickBids.children[Math.min(focused, ui.quickBids.children.length - 1)];
      // A disabled button cannot hold the focus; the group's first place can wait on it.
      if (again && !again.disabled) again.focus();
      else if (!again) ui.bidAmount.focus();
      else pendingFocus = focused;
    } else if (pendingFocus >= 0 && !state.pending) {
      const again = ui.quickBids.children[Math.min(pendingFocus, ui.quickBids.children.length - 1)];
      if (document.activeElement === document.body) (again || ui.bidAmount).focus();
      pendingFocus = -1;
    }
  }

  ui.quickBids.addEventListener("click", (event) => {
    const button = event.target.closest("button.quick");
    if (button && !button.disabled) bid(Number(button.dataset.amount));
  });

  function bid(amount) {
    if (!Number.isInteger(amount) || amount < 0 || amount > MAX_BID) {
      note("A bid is a whole number from 0 to " + MAX_BID + ".");
      return;
    }
    if (!say(state.prefix + "bid " + amount, false)) return;
    setPending(amount);
  }

  function setPending(amount) {
    cancelPending();
    state.pending = {
      amount,
      timer: setTimeout(() => {
        state.pending = null;
        note("No answer yet to your bid of " + amount + "; look at the log, or bid again.");
        drawQuickBids();
      }, BID_ANSWER_MS),
    };
    note("Your bid of " + amount + " is on its way…");
    drawQuickBids();
  }

  function cancelPending(why) {
    if (!state.pending) return;
    clearTimeout(state.pending.timer);
    state.pending = null;
    if (why) note(why);
    drawQuickBids();
  }

  function note(text) {
    ui.bidNote.textContent = text;
  }

  // What the auctioneer says as it happens (not replayed from the scrollback).
  const REFUSALS = ["LOWBID", "BIDUSAGE", "COOLING", "NOAUCT", "NOACCESS"];

  function liveEvent(e, body) {
    if (e.event === "NEWBID" && state.pending) {
      if (e.high_bidder === state.user && e.high_bid === state.pending.amount) {
        cancelPending("Your bid of " + e.high_bid + " is the high bid.");
      }
    } else if (REFUSALS.includes(e.event) && state.pending) {
      const said = toLines(splitSender(body).body).join(" ");
      cancelPending("Your bid of " + state.pending.amount + " was not taken: " + said);
    }
    if (e.event === "SOLD" && e.winner === state.user) won(e.description, e.sold_price);
    maxEvent(e, body);
    if (["ITEMUP", "SOLD", "NOBIDS", "SUMFTR", "STARTED", "WITHDRAWN"].includes(e.event)) {
      askItems(400);
      if (!state.pending) note("");   // what was said of the last lot's bids is over
    }
  }

  // ---- you: high bidder, outbid, won ----
  function historyHas(a, user) {
    return !!(a && Array.isArray(a.history) && a.history.some((b) => b && b.bidder === user));
  }

  function updateYou(before, live) {
    const a = state.auction;
    let you = "";
    if (a.phase === "bidding" && a.lot) {
      if (a.high_bidder === state.user) you = "high";
      else if (historyHas(a, state.user)) you = "outbid";
    }
    if (a.phase === "sold" && a.result && a.result.sold && a.result.winner === state.user) {
      won(a.result.description, a.result.price);
      return;
    }
    if (state.you === "won" && a.phase !== "bidding") return;   // the banner stays until the next lot
    if (you === "outbid" && state.you === "high" && live) alertUser("outbid", "You have been outbid: " + a.high_bid + " " + bidderName(a) + ".");
    state.you = you;
    ui.you.dataset.state = you;
    ui.youMail.hidden = true;
    ui.youClose.hidden = true;
    if (you === "high") {
      showYou("You hold the high bid at " + a.high_bid + ".");
      hideKeepingFocus(ui.youBid, ui.bidAmount);
    } else if (you === "outbid") {
      if (!state.pending) note("");
      showYou(outbidText(a));
      const again = a.high_bid + 1;
      ui.youBid.textContent = "Bid " + again;
      ui.youBid.dataset.amount = String(again);
      ui.youBid.hidden = again > MAX_BID || !!state.pending;
    } else {
      ui.you.hidden = true;
    }
  }

  // A control that goes away while the keyboard is on it hands the focus on, so the keyboard keeps its place.
  function hideKeepingFocus(element, next) {
    const had = document.activeElement === element && element.matches(":focus-visible");
    element.hidden = true;
    if (had) next.focus();
  }

  function showYou(text) {
    ui.you.hidden = false;
    if (ui.youText.textContent !== text) ui.youText.textContent = text;
  }

  function won(description, price) {
    const key = description + "|" + price;
    if (state.dismissedKey === key) return;
    const fresh = state.wonKey !== key;
    state.wonKey = key;
    state.you = "won";
    ui.you.dataset.state = "won";
    ui.youMail.hidden = false;
    ui.youClose.hidden = false;
    hideKeepingFocus(ui.youBid, ui.youMail);
    showYou("You won " + description + " for " + price + "! The award notice is in your mail.");
    if (fresh) alertUser("won", "You won " + description + " for " + price + ".");
  }

  ui.youBid.addEventListener("click", () => bid(Number(ui.youBid.dataset.amount)));
  ui.youClose.addEventListener("click", () => {
    state.dismissedKey = state.wonKey;
    state.you = "";
    ui.you.hidden = true;
    ui.sayInput.focus();
  });
  ui.youMail.addEventListener("click", () => {
    window.gavelryMail.open();
  });

  // ---- bid history and the lots panel ----
  function drawHistory(a) {
    const bids = Array.isArray(a.history) ? a.history.slice().reverse() : [];
    ui.history.textContent = "";
    for (const b of bids) {
      if (!b || typeof b.bidder !== "string" || !Number.isInteger(b.amount)) continue;
      const li = document.createElement("li");
      const when = document.createElement("time");
      const at = new Date(Number.isFinite(b.at) ? b.at : Date.now());
      when.dateTime = at.toISOString();
      when.textContent = timeFormat.format(at);
      const amount = document.createElement("strong");
      amount.textContent = String(b.amount);
      li.append(when, " ", amount, " " + (b.absentee ? ABSENTEE_TEXT : b.bidder === state.user ? "you" : b.bidder));
      if (b.bidder === state.user) li.className = "self";
      ui.history.appendChild(li);
    }
    ui.historyNote.hidden = bids.length > 0;
    ui.historyNote.textContent = a.lot ? "No bids yet." : "No lot on the block.";
  }

  function askItems(delay) {
    if (state.noAccess) return;
    clearTimeout(state.itemsTimer);
    state.itemsTimer = setTimeout(() => {
      if (send({ type: "say", text: state.prefix + "items" })) state.quietItems++;
    }, delay);
  }

  function setLots(events) {
    state.lots = events.filter((e) => ["LISTITEM", "LISTCUR", "LISTSOLD", "LISTWDRN"].includes(e.event));
    state.lotNumbers = new Map(state.lots.map((e) => [e.description, e.number]));
    rememberPictures(state.lots);
    drawLots();
    drawCard();
  }

  // The listing as the auctioneer gave it, with the lot on the block at its high bid now.
  function drawLots() {
    const rows = state.lots;
    const a = state.auction;
    const onBlock = a && a.phase === "bidding" && a.lot ? String(a.lot.description || "") : null;
    const body = ui.lots.tBodies[0];
    body.textContent = "";
    for (const e of rows) {
      const current = e.event !== "LISTSOLD" && e.description === onBlock;
      const tr = body.insertRow();
      tr.className = e.event === "LISTSOLD" ? "sold" : e.event === "LISTWDRN" ? "withdrawn" : current ? "current" : "upcoming";
      tr.insertCell().textContent = String(e.number);
      describeLot(tr.insertCell(), e);
      const price = tr.insertCell();
      if (e.event === "LISTSOLD") price.textContent = "sold " + e.sold_price + ", " + (e.winner === state.user ? "you" : e.winner);
      else if (e.event === "LISTWDRN") price.textContent = "withdrawn";
      else if (current) price.textContent = "now " + a.high_bid;
      else if (e.event === "LISTCUR") price.textContent = "at " + e.high_bid;
      else price.textContent = "from " + e.start_bid;
      drawMaxRow(price, e);
    }
    const sold = rows.filter((e) => e.event === "LISTSOLD").length;
    ui.lotsCount.textContent = rows.length ? "(" + sold + " of " + rows.length + " sold)" : "";
    ui.lotsNote.hidden = rows.length > 0;
    ui.lotsNote.textContent = "Nothing in the catalogue.";
  }

  // ---- lot pictures ----
  // The server names a picture ("picture", an address of its own) with a lot
  // only when the lot's file is a good one; without it the text stands alone.
  const lotPictures = new Map();   // lot number to picture address, from the last listing
  const thumbs = new Map();        // picture address to its thumbnail, kept across redraws
  const lotPicture = document.getElementById("lot-picture");

  function pictureOf(e) {
    return e && typeof e.picture === "string" && e.picture.startsWith("/pictures/") ? e.picture : "";
  }

  function rememberPictures(rows) {
    lotPictures.clear();
    for (const e of rows) if (Number.isInteger(e.number) && pictureOf(e)) lotPictures.set(e.number, pictureOf(e));
  }

  // The lot card's picture, shown once it has loaded, with the lot's description for its text.
  function drawLotPicture(a) {
    const lot = a && a.lot;
    let src = "";
    if (lot && typeof lot === "object" && ["bidding", "sold", "passed"].includes(a.phase)) {
      const number = Number.isInteger(lot.number) ? lot.number : state.lotNumbers.get(String(lot.description || ""));
      src = pictureOf(lot) || lotPictures.get(number) || "";
    }
    if (!src) {
      lotPicture.hidden = true;
      lotPicture.removeAttribute("src");
      ui.lotCard.classList.remove("has-picture");
      return;
    }
    lotPicture.alt = String(lot.description || "");
    if (lotPicture.getAttribute("src") !== src) {
      lotPicture.hidden = true;
      ui.lotCard.classList.remove("has-picture");
      lotPicture.src = src;
    }
  }

  lotPicture.addEventListener("load", () => {
    if (!lotPicture.getAttribute("src")) return;
    lotPicture.hidden = false;
    ui.lotCard.classList.add("has-picture");
  });
  lotPicture.addEventListener("error", () => {
    lotPicture.hidden = true;
    ui.lotCard.classList.remove("has-picture");
  });

  // A line of the lots list: a thumbnail when the lot has a picture, then the
  // description. The thumbnail's text is empty: the description beside it says it.
  function describeLot(cell, e) {
    const src = pictureOf(e);
    if (src) {
      let img = thumbs.get(src);
      if (!img) {
        img = document.createElement("img");
        img.className = "lot-thumb";
        img.alt = "";
        img.loading = "lazy";
        img.width = 48;
        img.height = 36;
        img.addEventListener("error", () => { img.hidden = true; });
        img.src = src;
        thumbs.set(src, img);
      }
      cell.append(img);
    }
    cell.append(String(e.description));
  }

  // ---- alerts the user chose: sound, notification, a flashing title ----
  const alerts = (() => {
    try { return Object.assign({ sound: false, notify: false, title: false }, JSON.parse(localStorage.getItem(ALERTS_KEY) || "{}")); }
    catch (e) { return { sound: false, notify: false, title: false }; }
  })();

  function saveAlerts() {
    try { localStorage.setItem(ALERTS_KEY, JSON.stringify(alerts)); } catch (e) { /* private mode */ }
  }

  ui.alertSound.checked = !!alerts.sound;
  ui.alertNotify.checked = !!alerts.notify && "Notification" in window && Notification.permission === "granted";
  ui.alertTitle.checked = !!alerts.title;
  ui.alertSound.addEventListener("change", () => { alerts.sound = ui.alertSound.checked; saveAlerts(); });
  ui.alertTitle.addEventListener("change", () => { alerts.title = ui.alertTitle.checked; saveAlerts(); });
  ui.alertNotify.addEventListener("change", async () => {
    alerts.notify = false;
    if (ui.alertNotify.checked && "Notification" in window) {
      const answer = Notification.permission === "granted" ? "granted" : await Notification.requestPermission();
      alerts.notify = answer === "granted";
    }
    ui.alertNotify.checked = alerts.notify;
    saveAlerts();
  });

  let audio = null;
  function beep(kind) {
    try {
      audio = audio || new AudioContext();
      const tone = audio.createOscillator();
      const gain = audio.createGain();
      tone.frequency.value = kind === "won" ? 880 : 440;
      gain.gain.setValueAtTime(0.15, audio.currentTime);
      gain.gain.exponentialRampToValueAtTime(0.001, audio.currentTime + 0.4);
      tone.connect(gain).connect(audio.destination);
      tone.start();
      tone.stop(audio.currentTime + 0.4);
    } catch (e) { /* no sound on this browser */ }
  }

  const baseTitle = document.title;
  let flashTimer = null;
  function flashTitle(text) {
    clearInterval(flashTimer);
    let on = false;
    flashTimer = setInterval(() => {
      on = !on;
      document.title = on ? text : baseTitle;
    }, 1000);
  }
  function stopFlash() {
    clearInterval(flashTimer);
    flashTimer = null;
    document.title = baseTitle;
  }
  document.addEventListener("visibilitychange", () => { if (!document.hidden) stopFlash(); });
  window.addEventListener("focus", stopFlash);

  function alertUser(kind, text) {
    if (alerts.sound) beep(kind);
    if (alerts.title && (document.hidden || !document.hasFocus())) flashTitle(kind === "won" ? "★ You won!" : "! Outbid");
    if (alerts.notify && "Notification" in window && Notification.permission === "granted" && document.hidden) {
      try { new Notification("Gavelry", { body: text, tag: "gavelry-" + kind }); } catch (e) { /* not allowed here */ }
    }
  }

  // ---- views ----
  function setNotice(text) {
    ui.logonNotice.textContent = text || "";
    ui.logonNotice.hidden = !text;
  }

  function showLogon(error) {
    hooks.call("loggedOff");
    ui.roomView.hidden = true;
    ui.logonView.hidden = false;
    ui.whoami.hidden = true;
    ui.logoff.hidden = true;
    ui.alerts.hidden = true;
    ui.mailButton.hidden = true;
    const dialog = $("mail-dialog");
    if (dialog.open) dialog.close();
    ui.logonButton.disabled = false;
    ui.takeOver.hidden = true;
    ui.logonError.textContent = error || "";
    if (!ui.logonUser.value) ui.logonUser.focus();
    else ui.logonPassword.focus();
  }

  // The log-on card, either for logging on or for making a new account.
  function setRegistering(on) {
    state.registering = on;
    ui.logonTitle.textContent = on ? "Register for the auction" : "Log on to the auction";
    ui.logonButton.textContent = on ? "Register" : "Log on";
    ui.registerToggle.textContent = on ? "Have an account? Log on" : "New here? Register";
    ui.registerToggle.setAttribute("aria-pressed", on ? "true" : "false");
    ui.logonAgainLabel.hidden = !on;
    ui.logonAgain.required = on;
    ui.logonAgain.value = "";
    ui.logonPassword.autocomplete = on ? "new-password" : "current-password";
    ui.logonHint.textContent = on
      ? "Choose a user id of 1 to 29 letters, digits, _ - or . (beginning with a letter or digit), "
        + "and a password of at least 8 characters. The account works on the telnet line too."
      : "Use the same user id and password as on the telnet line.";
    ui.logonError.textContent = "";
  }

  function showRoom() {
    const first = !state.everWelcomed;
    state.everWelcomed = true;
    state.noAccess = false;
    state.quietItems = 0;
    setNotice("");
    ui.logonView.hidden = true;
    ui.roomView.hidden = false;
    ui.whoami.textContent = state.user;
    ui.whoami.hidden = false;
    ui.logoff.hidden = false;
    ui.alerts.hidden = false;
    ui.mailButton.hidden = false;
    showOperatorControls();
    if (phone.matches) foldPanels();
    // Said with the scrollback, which the server sends next.
    state.reconnected = !first;
    ui.sayInput.focus();
  }

  // On a phone the side's panels fold into a row above the log, one open at a time.
  const phone = window.matchMedia("(max-width: 640px)");
  const panels = [ui.lotsBox, ui.historyBox, ui.peopleBox, $("desk-box")];
  function foldPanels() {
    for (const p of panels) p.open = false;
  }
  phone.addEventListener("change", () => {
    if (phone.matches) foldPanels();
    else for (const p of panels) p.open = true;
  });
  for (const p of panels) {
    p.addEventListener("toggle", () => {
      if (p.open && phone.matches) for (const other of panels) if (other !== p) other.open = false;
    });
  }

  // ---- what the user does ----
  // Sends a line to the room; shows it as the user's own unless `quiet`.
  function say(line, quiet) {
    const text = line.trim();
    if (!text) return false;
    if (!send({ type: "say", text })) {
      addEntry({ kind: "error", text: "Not connected; the line was not sent." });
      return false;
    }
    if (!quiet) addEntry({ kind: "me", text, from: state.user });
    return true;
  }

  ui.logonForm.addEventListener("submit", (event) => {
    event.preventDefault();
    const user = ui.logonUser.value.trim();
    const password = ui.logonPassword.value;
    if (!user || !password) return;
    if (state.registering) {
      // Caught here so a typo never reaches the server as the new password.
      if (password !== ui.logonAgain.value) {
        ui.logonError.textContent = "The two passwords do not match.";
        ui.logonAgain.value = "";
        ui.logonAgain.focus();
        return;
      }
      // The rest (the id's rule, the password's length) the server checks, naming every fault at once.
    }
    if (!send({ type: state.registering ? "register" : "logon", user, password })) {
      ui.logonError.textContent = "Not connected yet; please try again in a moment.";
      return;
    }
    ui.logonPassword.value = "";
    ui.logonAgain.value = "";
    ui.logonButton.disabled = true;
    ui.logonError.textContent = state.registering ? "Making your account…" : "Checking…";
  });

  ui.takeOver.addEventListener("click", () => {
    if (!send({ type: "take_over" })) {
      ui.logonError.textContent = "Not connected yet; please try again in a moment.";
      return;
    }
    ui.takeOver.hidden = true;
    ui.logonError.textContent = "Closing the telnet session…";
  });

  ui.registerToggle.addEventListener("click", () => {
    setRegistering(!state.registering);
    (ui.logonUser.value ? ui.logonPassword : ui.logonUser).focus();
  });

  ui.sayForm.addEventListener("submit", (event) => {
    event.preventDefault();
    const line = ui.sayInput.value;
    if (!line.trim()) return;
    remember(line);
    // A bid typed as a command is followed like a pressed one.
    const typedBid = new RegExp("^\\s*" + escapeRegExp(state.prefix) + "bid\\s+(\\d+)\\s*$", "i").exec(line);
    if (say(line, false)) {
      ui.sayInput.value = "";
      if (typedBid) setPending(Number(typedBid[1]));
    }
  });

  function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  }

  // ---- input history: up and down ----
  function remember(line) {
    if (state.typed[state.typed.length - 1] !== line) state.typed.push(line);
    if (state.typed.length > HISTORY_LINES) state.typed.shift();
    state.typedAt = -1;
  }

  ui.sayInput.addEventListener("keydown", (event) => {
    if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
    if (!state.typed.length) return;
    event.preventDefault();
    if (state.typedAt === -1) {
      if (event.key === "ArrowDown") return;
      state.draft = ui.sayInput.value;
      state.typedAt = state.typed.length;
    }
    state.typedAt += event.key === "ArrowUp" ? -1 : 1;
    if (state.typedAt < 0) state.typedAt = 0;
    if (state.typedAt >= state.typed.length) {
      state.typedAt = -1;
      ui.sayInput.value = state.draft;
    } else {
      ui.sayInput.value = state.typed[state.typedAt];
    }
    const end = ui.sayInput.value.length;
    ui.sayInput.setSelectionRange(end, end);
  });

  ui.bidForm.addEventListener("submit", (event) => {
    event.preventDefault();
    const amount = Number.parseInt(ui.bidAmount.value, 10);
    if (!Number.isInteger(amount) || amount < 0 || amount > MAX_BID) {
      note("A bid is a whole number from 0 to " + MAX_BID + ".");
      return;
    }
    bid(amount);
    ui.bidAmount.value = "";
  });

  const COMMANDS = {
    current: () => state.prefix + "current",
    items: () => state.prefix + "items",
    help: () => "help auction",
    start: () => "AUCTION START",
  };
  for (const button of document.querySelectorAll("button.command")) {
    button.addEventListener("click", () => {
      const make = COMMANDS[button.dataset.command];
      // An operator's button left over from a moment ago must not say its command to the room.
      if (button.classList.contains("operator") && !state.operator) return;
      if (make) say(make(), false);
    });
  }

  function showOperatorControls() {
    for (const b of document.querySelectorAll(".operator")) b.hidden = !state.operator;
  }

  // Rights given or taken away on the server show at once.
  function setOperator(on, told) {
    const changed = state.operator !== on;
    state.operator = on;
    // The desk goes first, while it can still see whether it had the focus.
    hooks.call("rights", on);
    showOperatorControls();
    if (told && changed) {
      addEntry({ kind: "system", text: on ? "You are an operator now: Start auction is below, and the operator's desk beside the room."
        : "Your operator rights were taken away." });
    }
  }

  // Keys of their own: Alt+B to the one-click bids, Alt+M the mail.
  document.addEventListener("keydown", (event) => {
    if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey || ui.roomView.hidden) return;
    if (event.code === "KeyB") {
      event.preventDefault();
      const first = ui.quickBids.hidden ? null : ui.quickBids.querySelector("button:not(:disabled)");
      (first || ui.bidAmount).focus();
    } else if (event.code === "KeyM" && !ui.mailButton.hidden) {
      event.preventDefault();
      openMail();
    }
  });

  ui.logoff.addEventListener("click", () => {
    token.clear();
    state.loggingOff = true;
    setNotice("");
    if (!send({ type: "logoff" })) {
      state.loggingOff = false;
      showLogon();
    }
  });

  // ---- mail: the user's mailbox, the same one the menu reads ----
  const mail = {
    list: [],
    unread: 0,
    open: null,                      // the mail in the reader
    confirmDelete: false,
  };
  const mui = {
    dialog: $("mail-dialog"), list: $("mail-list"), status: $("mail-status"), reader: $("mail-reader"),
    subject: $("mail-subject"), meta: $("mail-meta"), body: $("mail-body"), reply: $("mail-reply"),
    del: $("mail-delete"), back: $("mail-back"), write: $("mail-write"), close: $("mail-close"),
    form: $("mail-form"), to: $("mail-to"), subjectInput: $("mail-subject-input"), text: $("mail-text"),
    cancel: $("mail-cancel"), title: $("mail-title"),
  };

  function mailMessage(m) {
    switch (m.type) {
      case "mail_list":
        mail.list = Array.isArray(m.mail) ? m.mail.filter((e) => e && typeof e.id === "string") : [];
        mail.unread = Number.isInteger(m.unread) ? m.unread : mail.list.filter((e) => !e.seen).length;
        drawMailCount();
        if (mui.dialog.open && mui.reader.hidden && mui.form.hidden) {
          const inList = mui.list.contains(document.activeElement) || !mui.dialog.contains(document.activeElement)
            || document.activeElement === mui.write;
          drawMailList();
          if (inList) focusMailList();
        }
        return true;
      case "mail":
        showMail(m);
        return true;
      case "mail_new":
        // The server's own line in the log says so; the button shows it too.
        ui.mailButton.classList.add("fresh");
        return true;
      case "mail_sent":
        mui.form.hidden = true;
        setMailStatus(m.queued ? "Your mail to " + m.to + " will be delivered shortly." : "Sent to " + m.to + ".");
        showMailList();
        focusMailList();
        return true;
      case "mail_deleted":
        setMailStatus("Deleted.");
        showMailList();
        focusMailList();
        return true;
      case "mail_error":
        setMailStatus(String(m.text || "That did not work."));
        return true;
      default:
        return false;
    }
  }

  function drawMailCount() {
    ui.mailCount.textContent = String(mail.unread);
    ui.mailCount.hidden = mail.unread === 0;
    ui.mailButton.setAttribute("aria-label", mail.unread ? "Mail, " + mail.unread + " unread" : "Mail");
    if (mail.unread === 0) ui.mailButton.classList.remove("fresh");
  }

  function setMailStatus(text) {
    mui.status.textContent = text;
  }

  function drawMailList() {
    mui.list.textContent = "";
    for (const entry of mail.list) {
      const li = document.createElement("li");
      const button = document.createElement("button");
      button.type = "button";
      button.dataset.id = entry.id;
      if (!entry.seen) button.classList.add("unread");
      const subject = document.createElement("span");
      subject.className = "subject";
      subject.textContent = String(entry.subject || "(no subject)");
      const date = document.createElement("span");
      date.className = "meta";
      date.textContent = String(entry.date || "");
      const from = document.createElement("span");
      from.className = "meta";
      from.textContent = "from " + String(entry.from || "") + (entry.reference ? " · " + entry.reference : "")
        + (entry.seen ? "" : " · unread");
      button.append(subject, date, from);
      li.appendChild(button);
      mui.list.appendChild(li);
    }
    if (!mail.list.length) setMailStatus("You have no mail.");
    else if (!mui.status.textContent) setMailStatus(mail.unread ? mail.unread + " unread" : "");
  }

  function showMailList() {
    mail.open = null;
    mui.reader.hidden = true;
    mui.form.hidden = true;
    mui.list.hidden = false;
    mui.title.textContent = "Your mail";
    drawMailList();
  }

  function openMail() {
    ui.mailButton.classList.remove("fresh");
    setMailStatus("");
    showMailList();
    if (!mui.dialog.open) mui.dialog.showModal();
    focusMailList();
    send({ type: "mail_list" });
  }

  // The first unread mail, or the first one, takes the focus: the list is what the dialog is for.
  function focusMailList() {
    const item = mui.list.querySelector("button.unread") || mui.list.querySelector("button");
    if (item) item.focus();
  }

  function showMail(m) {
    mail.open = m;
    mail.confirmDelete = false;
    mui.del.textContent = "Delete";
    mui.list.hidden = true;
    mui.form.hidden = true;
    mui.reader.hidden = false;
    mui.title.textContent = "Mail";
    mui.subject.textContent = String(m.subject || "(no subject)");
    mui.meta.textContent = "From " + String(m.from || "") + " to " + String(m.to || "") + ", " + String(m.date || "")
      + (m.reference ? " · " + m.reference : "");
    mui.body.textContent = String(m.body || "");
    setMailStatus("");
    // Into the open message: its subject first, then Tab to its actions.
    mui.subject.focus();
  }

  function writeMail(to, subject, replying) {
    mui.list.hidden = true;
    mui.reader.hidden = true;
    mui.form.hidden = false;
    mui.form.dataset.reply = replying ? mail.open.id : "";
    mui.title.textContent = replying ? "Reply" : "New mail";
    mui.to.value = to;
    mui.to.readOnly = !!replying;
    mui.subjectInput.value = subject;
    mui.subjectInput.readOnly = !!replying;
    mui.text.value = "";
    setMailStatus("");
    (to ? mui.text : mui.to).focus();
  }

  mui.list.addEventListener("click", (event) => {
    const button = event.target.closest("button[data-id]");
    if (button) send({ type: "mail_read", id: button.dataset.id });
  });
  mui.back.addEventListener("click", () => { showMailList(); focusMailList(); });
  mui.close.addEventListener("click", () => mui.dialog.close());
  mui.write.addEventListener("click", () => writeMail("", "", false));
  mui.cancel.addEventListener("click", showMailList);
  mui.reply.addEventListener("click", () => {
    if (!mail.open) return;
    const subject = String(mail.open.subject || "");
    const reply = typeof mail.open.reply_subject === "string" ? mail.open.reply_subject
      : /^re:/i.test(subject) ? subject : "Re: " + subject;
    writeMail(String(mail.open.from || ""), reply, true);
  });
  mui.del.addEventListener("click", () => {
    if (!mail.open) return;
    // Asked twice: a deleted mail is gone for every reader.
    if (!mail.confirmDelete) {
      mail.confirmDelete = true;
      mui.del.textContent = "Really delete it?";
      return;
    }
    send({ type: "mail_delete", id: mail.open.id });
  });
  mui.form.addEventListener("submit", (event) => {
    event.preventDefault();
    const text = mui.text.value;
    if (!text.trim()) return;
    const reply = mui.form.dataset.reply;
    const sent = reply
      ? send({ type: "mail_reply", id: reply, text })
      : send({ type: "mail_write", to: mui.to.value.trim(), subject: mui.subjectInput.value, text });
    setMailStatus(sent ? "Sending…" : "Not connected; the mail was not sent.");
  });
  ui.mailButton.addEventListener("click", openMail);
  window.gavelryMail = { open: openMail };

  // ---- the auctioneer's desk and absentee maxima on the card ----
  const ABSENTEE_TEXT = "for an absentee bidder";   // as the room hears the house's bid
  Object.assign(EVENT_FIELDS, {
    PAUSED: {}, RESUMED: {}, PAUSEBID: {}, ISPAUSED: {}, NOTPAUSED: {}, NORETRACT: {}, NEXTUSAGE: {},
    WITHDRAWN: { number: INT, description: TEXT },
    RETRACTED: { retracted_bid: INT, high_bid: INT, high_bidder: TEXT_OR_NULL },
    NEXTLOT: { number: INT, description: TEXT },
    ABSBID: { high_bid: INT },
    SUMWDRN: { description: TEXT },
    LISTWDRN: { number: INT, description: TEXT },
    NOSUCHLOT: { lot: TEXT }, LOTGONE: { number: INT }, LOTUP: { number: INT },
    MAXUSAGE: {}, MAXFULL: {}, MAXNONE: {},
    MAXAMOUNT: { amount: TEXT },
    MAXLOW: { amount: INT, number: INT, least: INT },
    MAXSET: { amount: INT, number: INT },
    MAXOFF: { number: INT }, MAXNOTSET: { number: INT },
    MAXLINE: { number: INT, description: TEXT, amount: INT, holder: TEXT },
  });
  REFUSALS.push("PAUSEBID");
  // Answers to a maximum the page sent that say it was not taken.
  const MAX_REFUSALS = ["MAXUSAGE", "MAXAMOUNT", "MAXLOW", "MAXFULL", "NOSUCHLOT", "LOTGONE", "NOACCESS"];

  const maxima = {
    on: false,                       // the server takes maxima (the welcome says)
    mine: new Map(),                 // lot number to the user's maximum, from the auctioneer's answers
    quiet: 0,                        // "max" listings the page asked for, answers not yet in
    timer: null,
    sent: null,                      // {lot, amount}: sent, not yet answered
    chosen: null,                    // the lot picked in the lots list or the box
  };
  const mx = {
    box: $("max-box"), summary: $("max-summary"), form: $("max-form"), lot: $("max-lot"),
    amount: $("max-amount"), set: $("max-set"), withdraw: $("max-withdraw"), note: $("max-note"),
  };

  function bidderName(a) {
    if (a.absentee && !a.high_bidder) return ABSENTEE_TEXT;
    return "by " + (a.high_bidder === state.user ? "you" : a.high_bidder);
  }

  // The house's bid may be for the user's own maximum: the room is not told whose it is.
  function outbidText(a) {
    const mine = maxima.mine.get(blockNumber(a));
    if (a.absentee && mine !== undefined && mine >= a.high_bid) {
      return "The high bid, " + a.high_bid + ", is " + ABSENTEE_TEXT + "; your maximum here is " + mine + ".";
    }
    return "You have been outbid: " + a.high_bid + " " + bidderName(a) + ".";
  }

  function deskLine(a) {
    if (a.paused && a.phase === "bidding") return "Paused: the auctioneer has stopped the clock";
    if (a.phase === "passed" && a.result && a.result.withdrawn) return "Withdrawn from the sale";
    return "";
  }

  function drawDeskState(a) {
    const paused = !!a.paused && a.phase === "bidding";
    const withdrawn = a.phase === "passed" && !!(a.result && a.result.withdrawn);
    ui.lotCard.classList.toggle("paused", paused);
    ui.lotCard.classList.toggle("withdrawn", withdrawn);
    if (withdrawn) ui.lotBid.textContent = "The auctioneer withdrew it; it is not sold.";
  }

  // While paused the next call waits: its time left stands still.
  function deskClock(a, text) {
    if (!a.paused) return text;
    const left = Number.isFinite(a.next_call_in_ms) ? Math.ceil(a.next_call_in_ms / 1000) : 0;
    return left > 0 ? "Clock stopped · next call " + left + " s after it resumes" : "Clock stopped";
  }

  function setAbsentee(on) {
    maxima.on = on;
    if (!on) maxima.mine.clear();
    drawMaxBox();
    if (state.lots.length) drawLots();
  }

  function askMaxima(delay) {
    if (!maxima.on || state.noAccess) return;
    clearTimeout(maxima.timer);
    maxima.timer = setTimeout(() => {
      if (send({ type: "say", text: state.prefix + "max" })) maxima.quiet++;
    }, delay);
  }

  function sameUser(a, b) {
    return String(a).toLowerCase() === String(b).toLowerCase();
  }

  // The auctioneer's list of maxima (an operator's holds everybody's): the
  // user's own are kept; one the page asked for itself is not shown in the log.
  function maxAnswer(events) {
    const first = events.length ? events[0].event : "";
    if (first === "NOACCESS" && maxima.quiet > 0 && state.quietItems === 0) {
      maxima.quiet--;
      return true;
    }
    if (first !== "MAXLINE" && first !== "MAXNONE") return false;
    maxima.mine.clear();
    for (const e of events) {
      if (e.event === "MAXLINE" && sameUser(e.holder, state.user)) maxima.mine.set(e.number, e.amount);
    }
    drawMaxima();
    if (maxima.quiet === 0) return false;
    maxima.quiet--;
    return true;
  }

  function maxEvent(e, body) {
    if (e.event === "MAXSET") maxima.mine.set(e.number, e.amount);
    else if (e.event === "MAXOFF" || e.event === "MAXNOTSET") maxima.mine.delete(e.number);
    else if (e.event === "WITHDRAWN") maxima.mine.delete(e.number);
    else if (e.event === "SOLD") maxima.mine.delete(blockNumber(state.auction));
    if (["MAXSET", "MAXOFF", "MAXNOTSET"].includes(e.event)) {
      const set = e.event === "MAXSET";
      maxNote(set ? "Your maximum of " + e.amount + " on lot " + e.number + " is with the auctioneer."
        : e.event === "MAXOFF" ? "Your maximum on lot " + e.number + " is taken back." : "You had no maximum on lot " + e.number + ".");
      maxima.sent = null;
    } else if (maxima.sent && MAX_REFUSALS.includes(e.event)) {
      maxNote("Not taken: " + toLines(splitSender(body).body).join(" "));
      maxima.sent = null;
    }
    if (["SOLD", "WITHDRAWN", "STARTED", "SUMFTR"].includes(e.event)) askMaxima(600);
    drawMaxima();
  }

  function maxNote(text) {
    mx.note.textContent = text;
  }

  function drawMaxima() {
    drawMaxBox();
    if (state.lots.length) drawLots();
    if (state.auction) updateYou(state.auction, false);
  }

  // The lot on the block's number, when the server or the lots list knows it.
  function blockNumber(a) {
    const lot = a && a.lot;
    if (!lot || typeof lot !== "object" || a.phase !== "bidding") return null;
    const number = Number.isInteger(lot.number) ? lot.number : state.lotNumbers.get(String(lot.description || ""));
    return Number.isInteger(number) ? number : null;
  }

  // The lots a maximum may be left on: the one on the block and those still to come.
  function maxLots() {
    const lots = state.lots.filter((e) => e.event === "LISTITEM" || e.event === "LISTCUR")
      .map((e) => ({ number: e.number, description: String(e.description) }));
    const a = state.auction;
    const block = blockNumber(a);
    if (block !== null && !lots.some((l) => l.number === block)) {
      lots.unshift({ number: block, description: String(a.lot.description || "") });
    }
    return lots;
  }

  function drawMaxBox() {
    mx.box.hidden = !maxima.on;
    if (!maxima.on) return;
    const lots = maxLots();
    const block = blockNumber(state.auction);
    const numbers = lots.map((l) => l.number);
    const current = Number.parseInt(mx.lot.value, 10);
    const wanted = [maxima.chosen, document.activeElement === mx.lot ? current : null, block, current, numbers[0]]
      .find((n) => Number.isInteger(n) && numbers.includes(n));
    const key = lots.map((l) => l.number + ":" + (maxima.mine.get(l.number) || "") + (l.number === block ? "*" : "")).join(",");
    if (mx.lot.dataset.key !== key) {
      mx.lot.dataset.key = key;
      mx.lot.textContent = "";
      for (const l of lots) {
        const mine = maxima.mine.get(l.number);
        const option = new Option("Lot " + l.number + ": " + l.description + (l.number === block ? " (on the block)" : "")
          + (mine !== undefined ? " · your max " + mine : ""), String(l.number));
        mx.lot.add(option);
      }
    }
    if (wanted !== undefined) mx.lot.value = String(wanted);
    const lot = Number.parseInt(mx.lot.value, 10);
    const mine = maxima.mine.get(lot);
    mx.set.textContent = mine !== undefined ? "Change maximum" : "Leave maximum";
    mx.set.disabled = lots.length === 0 || !!maxima.sent;
    mx.withdraw.hidden = mine === undefined;
    mx.withdraw.disabled = !!maxima.sent;
    mx.amount.placeholder = mine !== undefined ? String(mine) : "";
    const onBlock = maxima.mine.get(block);
    const summary = onBlock !== undefined ? "Your maximum on this lot: " + onBlock
      : maxima.mine.size ? "Your maxima: " + [...maxima.mine].map(([n, v]) => "lot " + n + " up to " + v).join(", ")
      : "Leave a maximum";
    if (mx.summary.textContent !== summary) mx.summary.textContent = summary;
    const none = "No lot is open for a maximum just now.";
    if (!lots.length && !mx.note.textContent) maxNote(none);
    else if (lots.length && mx.note.textContent === none) maxNote("");
  }

  // The lots list: a lot still for sale offers the box, with the user's maximum on it.
  function drawMaxRow(cell, e) {
    if (!maxima.on || (e.event !== "LISTITEM" && e.event !== "LISTCUR") || !Number.isInteger(e.number)) return;
    const mine = maxima.mine.get(e.number);
    const button = document.createElement("button");
    button.type = "button";
    button.className = "quiet max-row";
    button.textContent = mine !== undefined ? "max " + mine : "Max";
    // The name begins with what the button shows, as a voice user would say it.
    button.setAttribute("aria-label", button.textContent + (mine !== undefined ? ": your maximum on lot " + e.number + "; change it"
      : ": leave a maximum on lot " + e.number));
    button.addEventListener("click", () => {
      maxima.chosen = e.number;
      mx.box.open = true;
      drawMaxBox();
      mx.amount.focus();
    });
    cell.append(" ", button);
  }

  function sendMaximum(lot, amount) {
    if (!say(state.prefix + "max " + lot + " " + amount, false)) return;
    maxima.sent = { lot, amount };
    maxNote(amount ? "Leaving your maximum of " + amount + " on lot " + lot + "…" : "Taking back your maximum on lot " + lot + "…");
    drawMaxBox();
    // The auctioneer answers at once; a line lost on the way does not keep the box waiting.
    setTimeout(() => { if (maxima.sent && maxima.sent.lot === lot) { maxima.sent = null; drawMaxBox(); } }, BID_ANSWER_MS);
  }

  mx.lot.addEventListener("change", () => {
    maxima.chosen = Number.parseInt(mx.lot.value, 10);
    drawMaxBox();
  });
  mx.form.addEventListener("submit", (event) => {
    event.preventDefault();
    const lot = Number.parseInt(mx.lot.value, 10);
    const amount = Number.parseInt(mx.amount.value, 10);
    if (!Number.isInteger(lot)) return;
    if (!Number.isInteger(amount) || amount < 1 || amount > MAX_BID) {
      maxNote("A maximum is a whole number from 1 to " + MAX_BID + ".");
      return;
    }
    sendMaximum(lot, amount);
    mx.amount.value = "";
  });
  mx.withdraw.addEventListener("click", () => {
    const lot = Number.parseInt(mx.lot.value, 10);
    if (Number.isInteger(lot)) sendMaximum(lot, 0);
    mx.amount.focus();
  });

  // ---- what the page lends the operator's desk (desk.js) ----
  // The desk listens to what the server says and says its lines through the page's own path.
  const hooks = {
    listener: null,
    call(name, ...args) {
      const fn = hooks.listener && hooks.listener[name];
      if (!fn) return false;
      try {
        return fn(...args);
      } catch (e) {
        console.warn("Gavelry: the operator's desk could not follow the server:", e);
        return false;
      }
    },
  };
  window.gavelryPage = {
    listen(listener) {
      hooks.listener = listener;
      listener.rights(state.operator);
    },
    send,
    say: (line) => say(line, false),
    user: () => state.user,
    users: () => state.users.slice(),
    prefix: () => state.prefix,
    auction: () => state.auction,
    lotNumber: (description) => state.lotNumbers.get(description),
    focusLine: () => ui.sayInput.focus(),
  };

  connect();
})();
