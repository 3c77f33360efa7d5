// The script that every top-level document of the pane runs before its own scripts.
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>

#include "App/Log/Log.h"
#include "Browser/IEView.h"

namespace {

// window.external for the page, and the catch for top-level navigations that the
// launcher acts on. The engine never asks its host about addresses of a scheme it does not
// know ("app://"), and its URL type rejects a "|", so those addresses would never reach
// the navigation filter; the page's Navigation API still sees the exact text. Acting
// addresses are stopped here and handed over as they stand; everything else, and every
// navigation that the Navigation API does not see, goes through the filter in the page
// object. Calls made before the channel is up wait in a queue and go out in the order
// they were made.
const char kBridgeScript[] = R"JS(
  var gameCheck = __GAME_CHECK__;
  var queue = [];
  var target = null;
  function text(value) { return value === undefined || value === null ? "" : String(value); }
  function send(member, args) {
    if (target) target[member].apply(target, args);
    else queue.push([member, args]);
  }
  function connect() {
    if (typeof qt === "undefined" || !qt.webChannelTransport) {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var bridge = channel.objects.launcherBridge;
      for (var i = 0; i < queue.length; i++) bridge[queue[i][0]].apply(bridge, queue[i][1]);
      queue = [];
      target = bridge;
    });
  }
  var external = {
    Invoke_Client: function (command, argument) { send("Invoke_Client", [text(command), text(argument)]); },
    getNewMsg: function (value) { send("getNewMsg", [text(value)]); },
    getGsName: function (value) { send("getGsName", [text(value)]); }
  };
  try {
    Object.defineProperty(window, "external", { value: external, writable: false, configurable: false });
  } catch (e) {
    window.external = external;
  }
  function lower(address) {
    return address.replace(/[A-Z]/g, function (c) { return c.toLowerCase(); });
  }
  // The same tests as the launcher's navigation filter, which decides again on the exact
  // text handed over.
  function acts(address) {
    var l = lower(address);
    return l.indexOf("app://minimize|") >= 0 || l.indexOf("app://exitgame|") >= 0 || l.indexOf(gameCheck) >= 0;
  }
  if (window.navigation && typeof window.navigation.addEventListener === "function") {
    window.navigation.addEventListener("navigate", function (event) {
      var address = event.destination && event.destination.url;
      if (!address || !event.cancelable || !acts(address)) return;
      event.preventDefault();
      send("navigationRequested", [address]);
    });
  }
  var open = window.open;
  window.open = function (address) {
    var absolute = text(address);
    try { absolute = new URL(absolute, document.baseURI).href; } catch (e) {}
    if (lower(absolute).indexOf(gameCheck) >= 0) {
      send("newWindowRequested", [absolute]);
      return null;
    }
    return open.apply(window, arguments);
  };
  connect();
)JS";

QString ChannelLibrary() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        LogMessage("Browser: the web channel script is missing");
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace

QString BrowserBridgeScript(const QString& gameCheck) {
    static const QString library = ChannelLibrary();
    // The JSON form of the value is a valid script string literal.
    QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{gameCheck}).toJson(QJsonDocument::Compact));
    quoted = quoted.mid(1, quoted.size() - 2);
    QString body = QString::fromUtf8(kBridgeScript);
    body.replace(QStringLiteral("__GAME_CHECK__"), quoted);
    // One function scope: the channel library and our helpers stay out of the page's
    // globals; only window.external is visible.
    return QStringLiteral("(function () {\n\"use strict\";\n") + library + QStringLiteral("\n") + body +
           QStringLiteral("\n})();\n");
}
