// The frame of the pages: texts, the JSON API, the live stream, the header
// with the line's banner, and the hash routes. Every text that comes from the
// bus or a file is set as text (textContent), never parsed as markup.
"use strict";
var app = {
  info: null,            // GET /api/v1/info
  lang: "en",
  csrf: null,            // the session's token for every POST
  channels: {},          // channel number -> its latest document, with `got` (ms) when it arrived
  page: null,            // the page shown: {render, channel?, line?, journal?, leave?}
  pages: {},             // route name -> page maker
  stream: null,
  streamDown: false
};

function t(key) {
  var table = TEXTS[app.lang] || TEXTS.en;
  var text = key in table ? table[key] : TEXTS.en[key] !== undefined ? TEXTS.en[key] : key;
  for (var i = 1; i < arguments.length; i++) text = text.split("{" + (i - 1) + "}").join(String(arguments[i]));
  return text;
}

// A text the gateway gives in both languages ({"en", "de"}) or as one.
function both(v) {
  if (v && typeof v === "object") return v[app.lang] !== undefined ? v[app.lang] : v.en;
  return v === undefined || v === null ? "" : String(v);
}

// el("td", {className: "x"}, "text", child, ...): strings become text nodes.
function el(tag, props) {
  var node = document.createElement(tag);
  for (var k in props || {}) {
    if (k === "dataset") Object.assign(node.dataset, props[k]);
    else if (k.indexOf("aria-") === 0 || k === "role" || k === "for" || k === "lang") node.setAttribute(k, props[k]);
    else node[k] = props[k];
  }
  for (var i = 2; i < arguments.length; i++) {
    var c = arguments[i];
    if (c === null || c === undefined || c === false) continue;
    node.appendChild(typeof c === "object" ? c : document.createTextNode(String(c)));
  }
  return node;
}

function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
  return node;
}

// A number as the gateway published it, with the language's decimal sign.
function num(v) {
  if (v === null || v === undefined) return t("none");
  if (typeof v !== "number") return String(v);
  return v.toLocaleString(app.lang === "de" ? "de-DE" : "en-GB", {useGrouping: false, maximumFractionDigits: 6});
}

// The gateway's local time as it wrote it: "2026-12-21 10:00:05".
function when(iso) {
  return iso ? String(iso).slice(0, 19).replace("T", " ") : t("none");
}

function ageText(seconds) {
  if (seconds === null || seconds === undefined) return t("none");
  if (seconds < 120) return t("seconds", Math.round(seconds));
  if (seconds < 7200) return t("minutes", Math.round(seconds / 60));
  return t("hours", Math.round(seconds / 3600));
}

// The age of X now: the document's age plus the time since it arrived.
function ageNow(doc) {
  if (doc.age === null || doc.age === undefined) return null;
  return doc.age + (Date.now() - doc.got) / 1000;
}

// {status, data}; status 0 when the gateway cannot be reached.
function api(method, path, body) {
  var headers = {};
  var options = {method: method, headers: headers, credentials: "same-origin", cache: "no-store"};
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  if (method !== "GET" && app.csrf) headers["X-CSRF-Token"] = app.csrf;
  return fetch(path, options).then(function (r) {
    return r.text().then(function (text) {
      var data = null;
      try { data = text ? JSON.parse(text) : null; } catch (e) { data = null; }
      return {status: r.status, data: data};
    });
  }, function () { return {status: 0, data: null}; });
}

// The words for a refused request: 401, 403, 422, 404 and the rest.
function refusal(r) {
  var why = r.data && (r.data.reason || r.data.error) ? (r.data.reason || r.data.error) : "";
  if (r.status === 0) return t("err_network");
  if (r.status === 401) return t("err_401");
  if (r.status === 403) return t("err_403", why);
  if (r.status === 422) return t("err_422", why);
  if (r.status === 404) return t("err_404");
  return t("err_other", r.status) + (why ? " " + why : "");
}

function mayRead() {
  return app.info && (app.info.read === "open" || app.info.user);
}
function mayWrite() {
  return app.info && app.info.writes && app.info.user && app.info.user.rights === "write";
}

// --- the live stream ---------------------------------------------------------
// EventSource reconnects by itself after a dropped connection; when the
// gateway answered with an error it gives up, and then a new one is opened.
function startStream() {
  stopStream();
  if (!mayRead()) return;
  var es = new EventSource("/api/v1/stream");
  app.stream = es;
  es.addEventListener("open", function () { setStreamDown(false); });
  es.addEventListener("error", function () {
    setStreamDown(true);
    // Refused (an ended session, a restarted gateway): ask again what may be
    // read, and open a new stream only if the bus may still be read.
    if (es.readyState === EventSource.CLOSED && app.stream === es) setTimeout(function () {
      if (app.stream !== es) return;
      loadInfo().then(function () {
        if (app.stream !== es) return;
        if (mayRead()) return startStream();
        stopStream();
        setStreamDown(false);
        showAll();
      });
    }, 2000);
  });
  es.addEventListener("channel", function (e) {
    var doc = parse(e.data);
    if (doc && doc.channel) takeChannel(doc);
  });
  es.addEventListener("line", function (e) {
    var line = parse(e.data);
    if (!line) return;
    app.info.line = line;
    showLine();
    if (app.page && app.page.line) app.page.line();
  });
  es.addEventListener("journal", function (e) {
    var row = parse(e.data);
    if (row && app.page && app.page.journal) app.page.journal(row);
  });
}

function stopStream() {
  if (app.stream) app.stream.close();
  app.stream = null;
}

function parse(text) {
  try { return JSON.parse(text); } catch (e) { return null; }
}

function takeChannel(doc) {
  doc.got = Date.now();
  app.channels[doc.channel] = doc;
  if (app.page && app.page.channel) app.page.channel(doc);
}

function setStreamDown(down) {
  if (app.streamDown === down) return;
  app.streamDown = down;
  showLine();
}

// --- header, banner, language --------------------------------------------------
function showLine() {
  var box = document.getElementById("line");
  var line = app.info ? app.info.line : null;
  var state = app.streamDown ? "stream" : line ? line.state : "up";
  box.className = "line line-" + state;
  var words = state === "stream" ? t("stream_lost") : state === "lost" ? t("line_lost") :
      state === "silent" ? t("line_silent") : t("line_up");
  var icon = state === "up" ? "✓" : "⚠";
  clear(box).appendChild(el("span", {"aria-hidden": "true", className: "icon"}, icon));
  box.appendChild(el("strong", {}, words));
  if (state !== "stream" && line && line.reason) box.appendChild(el("span", {}, " " + line.reason));
}

function showHeader() {
  document.documentElement.lang = app.lang;
  document.title = "tempbus" + (app.info && app.info.bus ? " · " + app.info.bus : "");
  document.getElementById("skip").textContent = t("skip");
  document.getElementById("brand").textContent = document.title;
  var nav = clear(document.getElementById("nav"));
  nav.setAttribute("aria-label", t("nav"));
  var links = [["#/", t("bus"), "bus"]];
  if (app.info && app.info.history) links.push(["#/journal", t("journal"), "journal"]);
  var ul = el("ul");
  links.forEach(function (l) {
    var a = el("a", {href: l[0], id: "nav-" + l[2]}, l[1]);
    if (route().name === l[2]) a.setAttribute("aria-current", "page");
    ul.appendChild(el("li", {}, a));
  });
  nav.appendChild(ul);

  var tools = clear(document.getElementById("tools"));
  var user = app.info && app.info.user;
  if (user) {
    tools.appendChild(el("span", {className: "who"},
        t("signed_in", user.name, t(user.rights === "write" ? "rights_write" : "rights_read"))));
    tools.appendChild(el("button", {type: "button", id: "signout", onclick: signOut}, t("signout")));
  } else {
    tools.appendChild(el("a", {href: "#/signin", id: "nav-signin", className: "button"}, t("signin")));
  }
  var other = app.lang === "de" ? "en" : "de";
  tools.appendChild(el("button", {type: "button", id: "lang", lang: other, "aria-label": t("language_name"),
    onclick: function () {
      app.lang = other;
      try { localStorage.setItem("tempbus.lang", other); } catch (e) { /* private mode: for this page only */ }
      showAll();
    }}, t("language")));
  showLine();
}

function signOut() {
  api("POST", "/api/v1/logout").then(function () {
    app.csrf = null;
    return loadInfo();
  }).then(function () {
    startStream();
    go("#/", t("signed_out"));
  });
}

// A short notice for screen readers and eyes, at the top of the page.
function say(text) {
  var main = document.getElementById("main");
  var note = el("p", {className: "notice", role: "status"}, text);
  main.insertBefore(note, main.firstChild);
  setTimeout(function () { if (note.parentNode) note.parentNode.removeChild(note); }, 5000);
}

// --- routes ----------------------------------------------------------------------
// "#/" the bus, "#/channel/N", "#/journal", "#/signin".
function route() {
  var parts = location.hash.replace(/^#\/?/, "").split("/");
  if (parts[0] === "channel" && /^[0-9]+$/.test(parts[1] || "")) return {name: "channel", channel: Number(parts[1])};
  if (parts[0] === "journal" || parts[0] === "signin") return {name: parts[0]};
  return {name: "bus"};
}

// Shows the page of HASH (with NOTICE on top), the header drawn anew.
function go(hash, notice) {
  app.notice = notice || null;
  if (location.hash !== hash) location.hash = hash;  // the hashchange shows it
  else showAll();
}

function showAll() {
  showHeader();
  showPage();
}

function showPage() {
  if (app.page && app.page.leave) app.page.leave();
  var r = route();
  var main = clear(document.getElementById("main"));
  if (r.name !== "signin" && !mayRead()) {
    main.appendChild(el("h1", {}, t("bus")));
    main.appendChild(el("p", {}, t("need_signin") + " ", el("a", {href: "#/signin"}, t("signin"))));
    app.page = null;
    return;
  }
  app.page = app.pages[r.name](main, r);
  if (app.notice) say(app.notice);
  app.notice = null;
}

function loadInfo() {
  return api("GET", "/api/v1/info").then(function (r) {
    if (!r.data && app.info) return;  // unreachable for now: what was known stands
    app.info = r.data || {line: {state: "lost"}, read: "open", writes: false, history: false, user: null};
    if (app.info.csrf) app.csrf = app.info.csrf;
    if (!app.info.user) app.csrf = null;
  });
}

document.addEventListener("DOMContentLoaded", function () {
  document.getElementById("skip").addEventListener("click", function (e) {
    e.preventDefault();
    document.getElementById("main").focus();
  });
  var saved = null;
  try { saved = localStorage.getItem("tempbus.lang"); } catch (e) { saved = null; }
  loadInfo().then(function () {
    app.lang = saved === "de" || saved === "en" ? saved : app.info.language === "de" ? "de" : "en";
    showAll();
    startStream();
    window.addEventListener("hashchange", function () {
      showHeader();
      showPage();
    });
  });
});
