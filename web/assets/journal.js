// The journal of writes and alarms (only with a history store), newest first,
// filtered by channel and kind, with the stream's new entries added on top.
"use strict";

app.pages.journal = function (main) {
  var channel = "";
  var kind = "";
  var alive = true;
  main.appendChild(el("h1", {}, t("journal")));
  if (!app.info.history) {
    main.appendChild(el("p", {}, t("no_history")));
    return {};
  }

  var chSelect = el("select", {id: "j-channel"}, el("option", {value: ""}, t("all")));
  var known = Object.keys(app.channels).map(Number).sort(function (a, b) { return a - b; });
  var last = known.length ? known[known.length - 1] : 32;
  for (var c = 1; c <= last; c++) {
    var d = app.channels[c];
    chSelect.appendChild(el("option", {value: String(c)}, c + (d && d.name ? " " + d.name : "")));
  }
  var kindSelect = el("select", {id: "j-kind"}, el("option", {value: ""}, t("all")),
      el("option", {value: "write"}, t("k_write")), el("option", {value: "alarm"}, t("k_alarm")));
  var filters = el("form", {className: "filters", id: "j-filters"},
      el("label", {"for": "j-channel"}, t("channel")), chSelect,
      el("label", {"for": "j-kind"}, t("kind")), kindSelect);
  filters.addEventListener("submit", function (e) { e.preventDefault(); });
  [chSelect, kindSelect].forEach(function (s) {
    s.addEventListener("change", function () {
      channel = chSelect.value;
      kind = kindSelect.value;
      load();
    });
  });
  main.appendChild(filters);

  var note = el("p", {className: "muted", role: "status"});
  var body = el("tbody");
  var head = el("tr");
  ["time", "channel", "kind", "what", "outcome", "who"].forEach(function (k) {
    head.appendChild(el("th", {scope: "col"}, t(k)));
  });
  head.appendChild(el("th", {scope: "col"}, el("span", {className: "sr"}, t("ack"))));
  var table = el("table", {className: "journal cards", id: "journal"},
      el("caption", {className: "sr"}, t("journal")), el("thead", {}, head), body);
  main.appendChild(note);
  main.appendChild(table);

  function alarmWord(a) {
    var key = "alarm_" + a + "_w";
    return t(key) === key ? String(a) : t(key);
  }

  // The act cell of each standing alarm's raised row, by the alarm's id: a
  // later clear or acknowledgement takes its button away.
  var standing = {};
  var settled = {};

  function row(o) {
    var what, result, who = "";
    if (o.kind === "write") {
      what = o.code + ": " + num(o.before) + " → " + num(o.value);
      result = t("o_" + o.outcome) + (o.reason ? ": " + o.reason : "");
      who = o.origin + (o.who ? " " + o.who : "");
    } else {
      what = alarmWord(o.alarm);
      result = ["raised", "cleared", "acknowledged"].indexOf(o.state) >= 0 ? t(o.state) : String(o.state || "");
      if (o.state === "acknowledged") who = (o.origin || "") + (o.who ? " " + o.who : "");
    }
    var tr = el("tr", {className: "kind-" + o.kind + (o.kind === "alarm" && o.state === "raised" ? " raised" : "")},
        el("td", {dataset: {label: t("time")}}, when(o.time)),
        el("td", {dataset: {label: t("channel")}}, !o.channel ? t("none") : String(o.channel)),
        el("td", {dataset: {label: t("kind")}}, t(o.kind === "write" ? "kind_write" : "kind_alarm")),
        el("td", {dataset: {label: t("what")}}, what),
        el("td", {dataset: {label: t("outcome")}}, result),
        el("td", {dataset: {label: t("who")}}, who));
    var act = el("td", {className: "act"});
    // A standing alarm that the alarm service names is acknowledged by a
    // signed-in user.
    if (o.kind === "alarm" && o.id !== undefined && o.state === "raised" && app.info.user && !settled[o.id]) {
      act.appendChild(el("button", {type: "button", className: "ack", "aria-label": t("ack") + ": " + what +
        (o.channel ? ", " + t("channel") + " " + o.channel : ""), onclick: function () { ack(o, act); }}, t("ack")));
      standing[o.id] = act;
    }
    tr.appendChild(act);
    return tr;
  }

  // A clear or an acknowledgement of alarm ID: its raised row has no button.
  function settle(o) {
    if (o.kind !== "alarm" || o.id === undefined || o.state === "raised") return;
    settled[o.id] = true;
    if (standing[o.id]) clear(standing[o.id]).textContent = o.state === "acknowledged" ? t("acked") : "";
    delete standing[o.id];
  }

  function ack(o, cell) {
    api("POST", "/api/v1/alarms/" + encodeURIComponent(o.id) + "/ack").then(function (r) {
      if (r.status === 200) clear(cell).textContent = t("acked");
      else if (r.status === 409 || r.status === 404) clear(cell).textContent = both(r.data && r.data.error);
      else note.textContent = refusal(r);
    });
  }

  function matches(o) {
    return (!channel || String(o.channel) === channel) && (!kind || o.kind === kind);
  }

  function load() {
    var q = ["limit=200"];
    if (channel) q.push("channel=" + channel);
    if (kind) q.push("kind=" + kind);
    note.textContent = t("loading");
    api("GET", "/api/v1/journal?" + q.join("&")).then(function (r) {
      if (!alive) return;
      clear(body);
      if (r.status === 404) {
        note.textContent = t("no_history");
        return;
      }
      if (r.status !== 200 || !Array.isArray(r.data)) {
        note.textContent = refusal(r);
        return;
      }
      note.textContent = r.data.length ? "" : t("no_journal");
      standing = {};
      settled = {};
      r.data.forEach(settle);
      for (var i = r.data.length - 1; i >= 0; i--) body.appendChild(row(r.data[i]));
    });
  }
  load();

  return {
    journal: function (o) {
      settle(o);
      if (!matches(o)) return;
      note.textContent = "";
      body.insertBefore(row(o), body.firstChild);
    },
    leave: function () { alive = false; }
  };
};
