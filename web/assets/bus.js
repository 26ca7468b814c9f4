// The bus: every channel's values in one table, kept live by the stream. On a
// narrow screen the table's rows become cards (app.css).
"use strict";

// What the console's status word says of a channel, strongest first: a failed
// sensor (SER), the high alarm (ALH), the low alarm (ALL); a channel without a
// value shows none of them.
function channelState(doc) {
  var q = doc.quality;
  if (doc.sensor_error || q === "sensor_error") return {cls: "ser", icon: "✖", text: t("st_ser")};
  if (q === "no_data" || q === "line_lost" || doc.x === null || doc.x === undefined)
    return {cls: "none", icon: "⊘", text: t("st_none")};
  if (doc.alarm_high) return {cls: "alarm", icon: "▲", text: t("st_alh")};
  if (doc.alarm_low) return {cls: "alarm", icon: "▼", text: t("st_all")};
  if (q === "stale") return {cls: "stale", icon: "◷", text: t("st_stale")};
  return {cls: "ok", icon: "✓", text: t("st_ok")};
}

function stateCell(doc) {
  var s = channelState(doc);
  return el("span", {className: "state state-" + s.cls},
      el("span", {className: "icon", "aria-hidden": "true"}, s.icon), s.text);
}

function flag(v) {
  return v === null || v === undefined ? t("none") : v ? t("yes") : t("no");
}

function withUnit(v, unit) {
  return v === null || v === undefined ? t("none") : num(v) + (unit ? " " + unit : "");
}

function qualityText(q) {
  return q ? t("q_" + q) : t("none");
}

app.pages.bus = function (main) {
  var columns = [
    ["ch", function (d) { return String(d.channel); }],
    // The link stays the same element from reading to reading, so that the
    // keyboard's focus on it is kept.
    ["name", function (d, cell) {
      var a = cell.firstChild || cell.appendChild(el("a", {href: "#/channel/" + d.channel, className: "name",
        title: t("open_channel", d.channel)}));
      a.textContent = d.name || t("channel") + " " + d.channel;
      return a;
    }],
    ["x", function (d) { return withUnit(d.x, d.unit); }],
    ["w", function (d) { return withUnit(d.w, d.unit); }],
    ["y", function (d) { return d.y === null || d.y === undefined ? t("none") : num(d.y) + " %"; }],
    ["alarm_low", function (d) { return flag(d.alarm_low); }],
    ["alarm_high", function (d) { return flag(d.alarm_high); }],
    ["sensor_error", function (d) { return flag(d.sensor_error); }],
    ["quality", function (d) { return qualityText(d.quality); }],
    ["age", function (d) { return ageText(ageNow(d)); }],
    ["state", stateCell]
  ];
  var rows = {};
  var headRow = el("tr");
  columns.forEach(function (c) { headRow.appendChild(el("th", {scope: "col"}, t(c[0]))); });
  var body = el("tbody");
  var table = el("table", {className: "bus cards", id: "bus"},
      el("caption", {}, t("bus_caption", app.info.bus || "")), el("thead", {}, headRow), body);
  main.appendChild(el("h1", {}, t("bus")));
  var status = el("p", {className: "muted"}, t("loading"));
  main.appendChild(status);
  main.appendChild(table);

  function show(doc) {
    var tr = rows[doc.channel];
    if (!tr) {
      tr = el("tr", {id: "ch-" + doc.channel});
      columns.forEach(function (c) {
        tr.appendChild(el(c[0] === "ch" ? "th" : "td", {className: "c-" + c[0], dataset: {label: t(c[0])}}));
      });
      tr.firstChild.setAttribute("scope", "row");
      rows[doc.channel] = tr;
      // Rows in channel order, whatever order the documents come in.
      var next = null;
      Object.keys(rows).map(Number).sort(function (a, b) { return a - b; }).some(function (n) {
        if (n > doc.channel) { next = rows[n]; return true; }
        return false;
      });
      body.insertBefore(tr, next);
    }
    tr.className = "row-" + channelState(doc).cls;
    tr.dataset.time = doc.time || "";
    columns.forEach(function (c, i) {
      var cell = tr.children[i];
      var v = c[1](doc, cell);
      if (v === cell.firstChild) return;
      if (typeof v === "string") cell.textContent = v;
      else clear(cell).appendChild(v);
    });
  }

  function showAges() {
    for (var n in rows) {
      var doc = app.channels[n];
      if (doc) rows[n].querySelector(".c-age").textContent = ageText(ageNow(doc));
    }
  }

  Object.keys(app.channels).forEach(function (n) { show(app.channels[n]); });
  api("GET", "/api/v1/channels").then(function (r) {
    if (r.status !== 200 || !Array.isArray(r.data)) {
      status.textContent = refusal(r);
      return;
    }
    status.parentNode.removeChild(status);
    r.data.forEach(function (doc) {
      // A document from the stream that is newer stays.
      var held = app.channels[doc.channel];
      if (!held || !held.time || (doc.time && doc.time >= held.time)) {
        doc.got = Date.now();
        app.channels[doc.channel] = doc;
      }
      show(app.channels[doc.channel]);
    });
  });
  var timer = setInterval(showAges, 1000);
  return {
    channel: show,
    leave: function () { clearInterval(timer); }
  };
};
