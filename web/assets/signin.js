// Sign in: a user name and password; each refusal said in words.
"use strict";

app.pages.signin = function (main) {
  main.appendChild(el("h1", {}, t("signin")));
  if (app.info.user) {
    main.appendChild(el("p", {}, t("signed_in", app.info.user.name,
        t(app.info.user.rights === "write" ? "rights_write" : "rights_read"))));
    return {};
  }
  var user = el("input", {id: "user", name: "user", type: "text", autocomplete: "username", required: true,
    autocapitalize: "none", spellcheck: false});
  var password = el("input", {id: "password", name: "password", type: "password", autocomplete: "current-password",
    required: true});
  var button = el("button", {type: "submit", id: "signin-go"}, t("signin_go"));
  var answer = el("p", {className: "outcome bad", id: "signin-answer", role: "alert"});
  var form = el("form", {className: "signin", id: "signin", noValidate: true},
      el("p", {}, el("label", {"for": "user"}, t("user")), user),
      el("p", {}, el("label", {"for": "password"}, t("password")), password),
      el("p", {}, button), answer);
  form.addEventListener("submit", function (e) {
    e.preventDefault();
    button.disabled = true;
    answer.textContent = "";
    api("POST", "/api/v1/login", {user: user.value, password: password.value}).then(function (r) {
      button.disabled = false;
      if (r.status === 200 && r.data) {
        app.csrf = r.data.csrf;
        return loadInfo().then(function () {
          startStream();
          go("#/", t("signin_done"));
        });
      }
      password.value = "";
      if (r.status === 401) answer.textContent = t("signin_wrong");
      else if (r.status === 429) answer.textContent = t("signin_slow", r.data && r.data.retry_after ? r.data.retry_after : "?");
      else if (r.status === 403) answer.textContent = t("signin_plain");
      else answer.textContent = refusal(r);
      password.focus();
    });
  });
  main.appendChild(form);
  user.focus();
  return {};
};
