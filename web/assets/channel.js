// One channel: its values, a trend of X, W and Y (the packaged chart
// library), the forms for the values the web may set, and the decoded
// parameter set, its groups rendered as the gateway sends them.
"use strict";

var SPANS = [["1h", 3600], ["6h", 6 * 3600], ["24h", 86400], ["7d", 7 * 86400]];
var SET_CODES = [["W", "w", "w"], ["L-", "l_minus", "l_minus"], ["L+", "l_plus", "l_plus"]];

app.pages.channel = function (main, r) {
  var n = r.channel;
  var doc = app.channels[n] || {channel: n};
  var span = 3600;
  var rows = [];       // [Date, x, w, y] for the chart
  var chart = null;
  var alive = true;
  var polls = [];

  var title = el("h1", {});
  var facts = el("dl", {className: "facts"});
  main.appendChild(el("p", {}, el("a", {href: "#/"}, "← " + t("back_to_bus"))));
  main.appendChild(title);
  main.appendChild(facts);

  function showFacts() {
    title.textContent = t("channel") + " " + n + (doc.name ? ": " + doc.name : "");
    clear(facts);
    [["x", withUnit(doc.x, doc.unit)], ["w", withUnit(doc.w, doc.unit)],
     ["y", doc.y === null || doc.y === undefined ? t("none") : num(doc.y) + " %"],
     ["l_minus", withUnit(doc.l_minus, doc.unit)], ["l_plus", withUnit(doc.l_plus, doc.unit)],
     ["quality", qualityText(doc.quality)], ["age", doc.got ? ageText(ageNow(doc)) : t("none")]
    ].forEach(function (f) {
      facts.appendChild(el("div", {className: "c-" + f[0]}, el("dt", {}, t(f[0])), el("dd", {}, f[1])));
    });
    facts.appendChild(el("div", {className: "c-state"}, el("dt", {}, t("state")), el("dd", {}, stateCell(doc))));
  }

  // --- the trend ---
  var trend = el("section", {"aria-labelledby": "trend-h"});
  trend.appendChild(el("h2", {id: "trend-h"}, t("trend")));
  var spanSelect = el("select", {id: "span"});
  SPANS.forEach(function (s, i) {
    if (i === 0 || app.info.history) spanSelect.appendChild(el("option", {value: String(s[1])}, t("span_" + s[0])));
  });
  spanSelect.addEventListener("change", function () {
    span = Number(spanSelect.value);
    loadHistory();
  });
  trend.appendChild(el("p", {className: "controls"}, el("label", {"for": "span"}, t("span") + " "), spanSelect));
  var legend = el("div", {className: "legend", id: "legend"});
  var plot = el("div", {className: "chart", id: "chart", role: "img", "aria-label": t("chart_label", n)});
  var empty = el("p", {className: "muted"}, t("loading"));
  trend.appendChild(empty);
  trend.appendChild(plot);
  trend.appendChild(legend);
  main.appendChild(trend);

  function point(row) {
    var y = row.y === null || row.y === undefined ? null : row.y;
    return [new Date(row.time), row.x === undefined ? null : row.x, row.w === undefined ? null : row.w, y];
  }

  function draw() {
    if (!rows.length) {
      empty.textContent = t("no_rows");
      return;
    }
    empty.textContent = "";
    if (!chart) {
      chart = new Dygraph(plot, rows, {
        labels: ["time", "X", "W", "Y"],
        colors: ["#c01c28", "#1a5fb4", "#26a269"],
        series: {Y: {axis: "y2", strokeWidth: 1}, X: {strokeWidth: 2}, W: {strokeWidth: 2, strokePattern: [6, 3]}},
        axes: {x: {axisLabelWidth: 70}, y2: {independentTicks: true}},
        ylabel: "X, W" + (doc.unit ? " (" + doc.unit + ")" : ""),
        y2label: "Y (%)",
        legend: "always",
        labelsDiv: legend,
        labelsSeparateLines: false,
        connectSeparatedPoints: true,
        animatedZooms: false
      });
    } else {
      chart.updateOptions({file: rows});
    }
  }

  function loadHistory() {
    var q = span === 3600 ? "" : "?since=" + Math.floor(Date.now() / 1000 - span);
    api("GET", "/api/v1/channels/" + n + "/history" + q).then(function (r) {
      if (!alive) return;
      if (r.status !== 200 || !r.data || !Array.isArray(r.data.rows)) {
        empty.textContent = refusal(r);
        return;
      }
      rows = r.data.rows.map(point);
      draw();
    });
  }

  // --- the forms for W, L-, L+ ---
  var edit = el("section", {className: "edit", hidden: true});
  var outcome = el("p", {className: "outcome", id: "outcome", role: "status", "aria-live": "polite"});
  main.appendChild(edit);

  // Built once: a parameter set read again later must not wipe what is typed.
  var editBuilt = false;
  function showEdit(params) {
    if (editBuilt) return;
    editBuilt = true;
    clear(edit);
    if (!app.info.writes) return;
    edit.hidden = false;
    edit.setAttribute("aria-labelledby", "edit-h");
    edit.appendChild(el("h2", {id: "edit-h"}, t("edit")));
    if (!mayWrite()) {
      edit.appendChild(el("p", {}, app.info.user ? t("read_only") : t("sign_in_to_edit") + " ",
          app.info.user ? null : el("a", {href: "#/signin"}, t("signin"))));
      return;
    }
    edit.appendChild(el("p", {className: "muted"}, t("edit_hint")));
    var byCode = {};
    (params && params.groups || []).forEach(function (g) {
      (g.rows || []).forEach(function (row) { if (row.code) byCode[row.code] = row; });
    });
    SET_CODES.forEach(function (c) {
      var row = byCode[c[0]];
      if (row && row.writable === false) return;
      var id = "set-" + c[1];
      var input = el("input", {type: "number", id: id, name: c[1], step: "any", required: true, inputMode: "decimal"});
      if (doc[c[2]] !== null && doc[c[2]] !== undefined) input.value = String(doc[c[2]]);
      var hint = null;
      if (row && typeof row.min === "number" && typeof row.max === "number") {
        input.min = String(row.min);
        input.max = String(row.max);
        hint = el("span", {className: "muted", id: id + "-hint"}, t("limits", num(row.min), num(row.max)));
        input.setAttribute("aria-describedby", id + "-hint");
      }
      var form = el("form", {className: "set", id: "form-" + c[1], noValidate: true},
          el("label", {"for": id}, t(c[1])), input, el("button", {type: "submit"}, t("set")), hint);
      form.addEventListener("submit", function (e) {
        e.preventDefault();
        var value = Number(String(input.value).replace(",", "."));
        if (input.value === "" || !isFinite(value)) {
          outcome.textContent = t("bad_number");
          return;
        }
        send(c[0], value);
      });
      edit.appendChild(form);
    });
    edit.appendChild(outcome);
  }

  function send(code, value) {
    outcome.className = "outcome";
    outcome.textContent = t("set_pending", code, num(value));
    api("POST", "/api/v1/channels/" + n + "/set", {code: code, value: value}).then(function (r) {
      if (r.status !== 202 || !r.data || !r.data.ticket) {
        outcome.className = "outcome bad";
        outcome.textContent = refusal(r);
        return;
      }
      follow(r.data.ticket, code, value, Date.now() + 60000);
    });
  }

  // The set's life, asked every half second until it has an outcome.
  function follow(ticket, code, value, deadline) {
    if (!alive) return;
    api("GET", "/api/v1/sets/" + encodeURIComponent(ticket)).then(function (r) {
      if (!alive) return;
      var o = r.data && r.data.outcome;
      if (r.status === 200 && o === "pending") {
        if (Date.now() > deadline) outcome.textContent = t("out_timeout", code, num(value));
        else polls.push(setTimeout(function () { follow(ticket, code, value, deadline); }, 500));
        return;
      }
      if (r.status !== 200 || !o) {
        outcome.className = "outcome bad";
        outcome.textContent = refusal(r);
        return;
      }
      outcome.className = "outcome " + (o === "verified" ? "good" : "bad");
      outcome.textContent = t("out_" + o, code, num(value), both(r.data.reason));
      if (o === "verified") loadParams();
    });
  }

  // --- the parameter set ---
  var paramBox = el("section", {"aria-labelledby": "params-h", className: "params", id: "params"});
  main.appendChild(paramBox);

  function showParams(p) {
    clear(paramBox);
    paramBox.appendChild(el("h2", {id: "params-h"}, t("params")));
    if (!p || !p.groups || !p.groups.length) {
      paramBox.appendChild(el("p", {className: "muted"}, t("params_none")));
      return;
    }
    paramBox.appendChild(el("p", {className: "muted"}, t("params_time", when(p.time))));
    p.groups.forEach(function (g, gi) {
      var head = el("tr", {}, el("th", {scope: "col"}, t("code")), el("th", {scope: "col"}, t("name")),
          el("th", {scope: "col"}, t("value")));
      var body = el("tbody");
      (g.rows || []).forEach(function (row) {
        var value = both(row.value) + (row.unit ? " " + row.unit : "");
        body.appendChild(el("tr", {},
            el("td", {className: "code"}, row.code || ""),
            el("th", {scope: "row"}, both(row.label)),
            el("td", {}, value)));
      });
      paramBox.appendChild(el("table", {className: "param"},
          el("caption", {id: "group-" + gi}, both(g.title)), el("thead", {}, head), body));
    });
  }

  function loadParams() {
    api("GET", "/api/v1/channels/" + n + "/params").then(function (r) {
      if (!alive) return;
      if (r.status !== 200) {
        clear(paramBox).appendChild(el("p", {}, refusal(r)));
        showEdit(null);
        return;
      }
      showParams(r.data);
      showEdit(r.data);
    });
  }

  showFacts();
  api("GET", "/api/v1/channels/" + n).then(function (r) {
    if (!alive || r.status !== 200 || !r.data) return;
    if (!doc.time || (r.data.time && r.data.time >= doc.time)) {
      r.data.got = Date.now();
      doc = r.data;
      showFacts();
    }
  });
  loadHistory();
  loadParams();
  var timer = setInterval(function () {
    var age = facts.querySelector(".c-age dd");
    if (age && doc.got) age.textContent = ageText(ageNow(doc));
  }, 1000);

  return {
    channel: function (d) {
      if (d.channel !== n) return;
      var paramsChanged = d.params_time !== doc.params_time;
      doc = d;
      showFacts();
      if (d.time && (!rows.length || new Date(d.time) > rows[rows.length - 1][0])) {
        rows.push(point(d));
        // The last hour moves on (by the gateway's clock, not the browser's);
        // a longer span keeps what it loaded.
        if (span === 3600) {
          var from = rows[rows.length - 1][0].getTime() - 3600 * 1000;
          while (rows.length > 1 && rows[0][0].getTime() < from) rows.shift();
        }
        draw();
      }
      if (paramsChanged) loadParams();
    },
    leave: function () {
      alive = false;
      clearInterval(timer);
      polls.forEach(clearTimeout);
      if (chart) chart.destroy();
    }
  };
};
