// The script that every document of the pane runs before its own scripts.
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>

#include "Common/Log.h"
#include "Browser/IEView.h"

namespace {

// window.external for the page, and the catch for what the launcher acts on. The engine
// never asks its host about addresses of a scheme it does not know ("app://"), and its URL
// type rejects a "|", so those addresses would never reach the navigation filter; the
// page's Navigation API still sees the exact text. The engine does not say either which
// document asks for a navigation or a window; this script does know, so it is the only
// way a page's request acts: in documents of an origin the launcher obeys, acting
// addresses are stopped here and handed over as they stand; in any other document
// nothing is caught and the engine handles the request as any other. The Navigation API
// fires its event only for navigations that a document of the top page's own origin
// started, so a frame of another origin that navigates the top page is never caught.
//
// Frames of the top document's origin reach the launcher through the top document;
// other frames get nothing. Calls made before the channel is up wait in a queue and go
// out in the order they were made.
const char kBridgeScript[] = R"JS(
  var gameCheck = __GAME_CHECK__;
  var trustedOrigins = __TRUSTED_ORIGINS__;
  var hubKey = Symbol.for("launcher.bridge");
  var isTop = window === window.top;
  var send = null;
  function text(value) { return value === undefined || value === null ? "" : String(value); }
  if (isTop) {
    var queue = [];
    var target = null;
    send = function (member, args) {
      if (target) target[member].apply(target, args);
      else queue.push([member, args]);
    };
    var connect = function () {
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
    };
    try {
      Object.defineProperty(window, hubKey, { value: send, writable: false, configurable: false });
    } catch (e) {}
    connect();
  } else {
    try {
      if (window.top.location.origin === location.origin && typeof window.top[hubKey] === "function")
        send = window.top[hubKey];
    } catch (e) {}
    if (!send) return;
  }
  var external = {
    Invoke_Client: function (command, argument) { send("Invoke_Client", [text(command), text(argument)]); },
    getNewMsg: function (value) { send("getNewMsg", [text(value)]); },
    getGsName: function (value) { send("getGsName", [text(value)]); },
    // The browser's own event members of the interface: accepted and ignored.
    BeforeNavigate2: function () {},
    DocumentComplete: function () {}
  };
  try {
    Object.defineProperty(window, "external", { value: external, writable: false, configurable: false });
  } catch (e) {
    window.external = external;
  }
  if (trustedOrigins.indexOf(location.origin) < 0) return;

  function lower(address) {
    return address.replace(/[A-Z]/g, function (c) { return c.toLowerCase(); });
  }
  // The same tests as the launcher's navigation filter, which decides again on the exact
  // text handed over.
  function acts(address) {
    var l = lower(address);
    return l.indexOf("app://minimize|") >= 0 || l.indexOf("app://exitgame|") >= 0 || l.indexOf(gameCheck) >= 0;
  }
  function absolute(address) {
    var value = text(address);
    try { value = new URL(value, document.baseURI).href; } catch (e) {}
    return value;
  }
  // Navigations of the top page, from this document or a frame of its origin.
  if (isTop && window.navigation && typeof window.navigation.addEventListener === "function") {
    window.navigation.addEventListener("navigate", function (event) {
      var address = event.destination && event.destination.url;
      if (!address || !event.cancelable || !acts(address)) return;
      event.preventDefault();
      send("navigationRequested", [address]);
    });
  }
  // New windows this document asks for: window.open and links with a target that is no
  // frame of this document.
  var open = window.open;
  window.open = function (address) {
    var wanted = absolute(address);
    if (lower(wanted).indexOf(gameCheck) >= 0) {
      send("newWindowRequested", [wanted]);
      return null;
    }
    return open.apply(window, arguments);
  };
  function opensWindow(name) {
    var l = lower(text(name));
    if (l === "" || l === "_self" || l === "_top" || l === "_parent") return false;
    if (l === "_blank") return true;
    var frames = document.getElementsByTagName("iframe");
    for (var i = 0; i < frames.length; i++) if (frames[i].name === name) return false;
    return true;
  }
  window.addEventListener("click", function (event) {
    var path = typeof event.composedPath === "function" ? event.composedPath() : [event.target];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (!node || (node.localName !== "a" && node.localName !== "area")) continue;
      if (!node.hasAttribute("href")) return;
      if (!opensWindow(node.target) || lower(node.href).indexOf(gameCheck) < 0) return;
      event.preventDefault();
      send("newWindowRequested", [node.href]);
      return;
    }
  }, true);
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

QString BrowserBridgeScript(const QString& gameCheck, const QStringList& trustedOrigins) {
    static const QString library = ChannelLibrary();
    // The JSON form of the value is a valid script string literal.
    QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{gameCheck}).toJson(QJsonDocument::Compact));
    quoted = quoted.mid(1, quoted.size() - 2);
    QString body = QString::fromUtf8(kBridgeScript);
    QJsonArray origins;
    for (const QString& origin : trustedOrigins) origins.append(origin);
    body.replace(QStringLiteral("__TRUSTED_ORIGINS__"),
                 QString::fromUtf8(QJsonDocument(origins).toJson(QJsonDocument::Compact)));
    body.replace(QStringLiteral("__GAME_CHECK__"), quoted);
    // One function scope: the channel library and our helpers stay out of the page's
    // globals; only window.external is visible.
    return QStringLiteral("(function () {\n\"use strict\";\n") + library + QStringLiteral("\n") + body +
           QStringLiteral("\n})();\n");
}
