// Gavelry's browser page: talks JSON over a WebSocket to wgserver and shows
// the auction room as a chat. No build step, no libraries.
"use strict";

(() => {
  const TOKEN_KEY = "gavelry.session";
  const MAX_ENTRIES = 500;           // older lines leave the log
  const MAX_RETRY_MS = 15000;

  const $ = (id) => document.getElementById(id);
  const ui = {
    status: $("status"), whoami: $("whoami"), logoff: $("logoff"),
    logonView: $("logon-view"), logonForm: $("logon-form"), logonUser: $("logon-user"),
    logonPassword: $("logon-password"), logonButton: $("logon-button"), logonError: $("logon-error"),
    logonTitle: $("logon-title"), logonAgain: $("logon-again"), logonAgainLabel: $("logon-again-label"),
    logonHint: $("logon-hint"), registerToggle: $("register-toggle"),
    roomView: $("room-view"), log: $("log"), sayForm: $("say-form"), sayInput: $("say-input"),
    bidForm: $("bid-form"), bidAmount: $("bid-amount"), people: $("people"), peopleCount: $("people-count"),
    peopleBox: $("people-box"),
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
    everWelcomed: false,
    registering: false,              // the card makes a new account instead of logging on
    stick: true,                     // the log follows new lines while scrolled to its end
  };

  // ---- the session token: kept for this tab only, never the password ----
  const token = {
    get() { try { return sessionStorage.getItem(TOKEN_KEY) || ""; } catch (e) { return ""; } },
    set(value) { try { sessionStorage.setItem(TOKEN_KEY, value); } catch (e) { /* private mode */ } },
    clear() { try { sessionStorage.removeItem(TOKEN_KEY); } catch (e) { /* private mode */ } },
  };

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
      if (saved) send({ type: "resume", token: saved });
      else showLogon();
    };
    ws.onmessage = (event) => {
      let message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      if (message && typeof message.type === "string") handle(message);
    };
    ws.onclose = (event) => {
      if (state.ws !== ws) return;
      state.ws = null;
      if (state.loggingOff) {
        state.loggingOff = false;
        setStatus("offline", "Logged off");
        showLogon();
        scheduleReconnect(500);
        return;
      }
      const why = event.reason ? " (" + event.reason + ")" : "";
      setStatus("offline", "Connection lost" + why + "; retrying…");
      scheduleReconnect();
    };
  }

  function scheduleReconnect(ms) {
    clearTimeout(state.retryTimer);
    const wait = ms !== undefined ? ms : state.retryMs;
    state.retryMs = Math.min(state.retryMs * 2, MAX_RETRY_MS);
    state.retryTimer = setTimeout(connect, wait);
  }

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
        state.operator = !!m.operator;
        if (m.token) token.set(String(m.token));
        setRegistering(false);
        showRoom(m.room);
        break;
      case "refused":
        if (!m.retry) token.clear();
        showLogon(String(m.text || "Log-on refused."));
        break;
      case "client":
        clientMessage(String(m.kind || ""), String(m.text || ""));
        break;
      case "text":
        hostText(String(m.text || ""));
        break;
      case "chat":
        addEntry("talk", String(m.text || ""), String(m.from || ""));
        break;
      case "users":
        setUsers(Array.isArray(m.users) ? m.users.map(String) : []);
        break;
      case "error":
        addEntry("error", String(m.text || ""));
        break;
      case "bye":
        token.clear();
        state.loggingOff = true;
        if (m.text) addEntry("system", String(m.text));
        break;
      default:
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
  function clientMessage(kind, text) {
    let from = "";
    let body = text;
    let match = /^0\t([^\t]*)\t\t/.exec(text) || /^([^\t\r\n]{1,40})\t/.exec(text);
    if (match) {
      from = match[1];
      body = text.slice(match[0].length);
    }
    // After each announcement the auctioneer sends the line end alone: nothing to show.
    if (toLines(body).length === 0) return;
    if (from === "Auctioneer") addEntry("auctioneer", body, from);
    else addEntry(from ? "talk" : "system", body, from);
  }

  // Text from the host: the teleconference's lines, "NAME: text" for talk.
  function hostText(text) {
    for (const line of toLines(text)) {
      const talk = /^([!-~]{1,29}): (.*)$/.exec(line);
      if (talk && state.users.includes(talk[1]) && talk[1] !== state.user) addEntry("talk", talk[2], talk[1]);
      else if (line.trim() !== "") addEntry("system", line);
    }
  }

  // ---- the log ----
  function nearBottom() {
    return ui.log.scrollHeight - ui.log.scrollTop - ui.log.clientHeight < 40;
  }

  function toBottom() {
    ui.log.scrollTop = ui.log.scrollHeight;
  }

  function addEntry(kind, text, from) {
    const lines = toLines(text);
    if (lines.length === 0) return;
    const entry = document.createElement("div");
    entry.className = "entry " + kind;
    entry.dataset.from = from || "";
    // A run of lines from one sender shows the name once.
    const last = ui.log.lastElementChild;
    if (from && last && last.dataset.from === from && last.classList.contains(kind)) entry.classList.add("more");
    if (from) {
      const who = document.createElement("span");
      who.className = "from";
      who.textContent = from;
      entry.appendChild(who);
    }
    const body = document.createElement("span");
    body.className = "text";
    body.textContent = lines.join("\n");   // shown with white-space: pre-wrap
    entry.appendChild(body);
    ui.log.appendChild(entry);
    while (ui.log.childElementCount > MAX_ENTRIES) ui.log.firstElementChild.remove();
    if (state.stick || kind === "me") toBottom();
  }

  ui.log.addEventListener("scroll", () => { state.stick = nearBottom(); });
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
  }

  // ---- views ----
  function showLogon(error) {
    ui.roomView.hidden = true;
    ui.logonView.hidden = false;
    ui.whoami.hidden = true;
    ui.logoff.hidden = true;
    ui.logonButton.disabled = false;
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

  function showRoom(room) {
    const first = !state.everWelcomed;
    state.everWelcomed = true;
    ui.logonView.hidden = true;
    ui.roomView.hidden = false;
    ui.whoami.textContent = state.user;
    ui.whoami.hidden = false;
    ui.logoff.hidden = false;
    for (const b of document.querySelectorAll(".operator")) b.hidden = !state.operator;
    if (window.matchMedia("(max-width: 640px)").matches) ui.peopleBox.open = false;
    addEntry("system", first ? "You are in the " + (room || "auction room") + "." : "Reconnected.");
    ui.sayInput.focus();
  }

  // ---- what the user does ----
  function say(line) {
    const text = line.trim();
    if (!text) return;
    if (!send({ type: "say", text })) {
      addEntry("error", "Not connected; the line was not sent.");
      return;
    }
    addEntry("me", text, state.user);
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
      // Counted in bytes, as the server counts.
      if (new TextEncoder().encode(password).length < 8) {
        ui.logonError.textContent = "Choose a password of at least 8 characters.";
        return;
      }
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

  ui.registerToggle.addEventListener("click", () => {
    setRegistering(!state.registering);
    (ui.logonUser.value ? ui.logonPassword : ui.logonUser).focus();
  });

  ui.sayForm.addEventListener("submit", (event) => {
    event.preventDefault();
    say(ui.sayInput.value);
    ui.sayInput.value = "";
  });

  ui.bidForm.addEventListener("submit", (event) => {
    event.preventDefault();
    const amount = Number.parseInt(ui.bidAmount.value, 10);
    if (!Number.isInteger(amount) || amount < 1 || amount > 32767) {
      addEntry("error", "A bid is a whole number from 1 to 32767.");
      return;
    }
    say(state.prefix + "bid " + amount);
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
      if (make) say(make());
    });
  }

  ui.logoff.addEventListener("click", () => {
    token.clear();
    state.loggingOff = true;
    if (!send({ type: "logoff" })) {
      state.loggingOff = false;
      showLogon();
    }
  });

  connect();
})();
