// The start page's side of the launcher bridge: a demo login hands the launcher the
// player's query ("login"), then the game version to fetch ("version").
(function () {
  "use strict";
  var form = document.getElementById("login");
  var status = document.getElementById("status");
  var button = document.getElementById("start");

  function bridge() {
    return window.external && typeof window.external.Invoke_Client === "function" ? window.external : null;
  }

  // A stable demo player number from the account name.
  function playerId(account) {
    var hash = 5381;
    for (var i = 0; i < account.length; i++) hash = ((hash * 33) ^ account.charCodeAt(i)) >>> 0;
    return 100000 + (hash % 800000);
  }

  function login() {
    var account = document.getElementById("account").value.trim() || "demo_pilot";
    var server = document.getElementById("server").value;
    var query = "puid=" + playerId(account) + "&sid=" + server + "&ip=127.0.0.1&net=1";
    var external = bridge();
    if (!external) {
      status.textContent = "请在星海纪元启动器中打开本页";
      return;
    }
    button.disabled = true;
    status.textContent = "正在进入星海……";
    external.Invoke_Client("login", query);
    external.Invoke_Client("version", window.DEMO.gameVersion);
  }

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    login();
  });

  if (window.DEMO.autoLogin) {
    status.textContent = "演示模式：自动登录";
    setTimeout(login, 1500);
  }
})();
