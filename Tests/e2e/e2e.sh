#!/usr/bin/env bash
# End to end: publish the demo game, serve it (demo-server, or nginx to show that a plain
# web server is enough), start the launcher with the start page logging a demo player in,
# and check what a player and an operator would see: files installed and verified, the
# game started in the game window and reporting its window, the launcher ending when the
# game asks it to, telemetry 1030 and 1100 received, the survey report stored. With
# demo-server a second start must find everything current and fetch no package.
#
#   e2e.sh demo-server|nginx <build folder> <source folder>
set -uo pipefail
MODE=$1 BUILD=$2 SRC=$3
VERSION=1
work=$(mktemp -d /tmp/launcher-e2e.XXXXXX)
pids=()
failures=0
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  if [ "$failures" -eq 0 ]; then rm -rf "$work"; else echo "work folder kept: $work"; fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# A program of the build, wherever its folder put it.
tool() { local p="$BUILD/$1"; [ -x "$p" ] || p=$(find "$BUILD" -maxdepth 3 -name "$1" -type f -perm -u+x | head -1); echo "$p"; }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }
die() { echo "FAIL: $*"; failures=$((failures + 1)); exit 1; }

[ -n "${DISPLAY:-}" ] || die "no X display (the test command runs this under Xvfb)"
# The demo edition's addresses are fixed; wait a little for a previous server to go.
ports_busy() {
  ss -ltnH "( sport = :8080 or sport = :8082 )" | grep -q . || ss -lunH "( sport = :34344 )" | grep -q .
}
for _ in $(seq 100); do ports_busy || break; sleep 0.1; done
ports_busy && die "TCP 8080/8082 or UDP 34344 is in use (a demo running?)"

"$SRC/Tools/demo-game/make-content.sh" "$(tool demo-game)" "$work/content" >/dev/null || die "make-content failed"
"$(tool launcher-publish)" --version $VERSION --input "$work/content" --output "$work/published" \
  --key "$BUILD/demo-keys/content.secret" >"$work/publish.log" 2>&1 || die "publish failed: $(cat "$work/publish.log")"

mkdir -p "$work/page" "$work/reports" "$work/launcher" "$work/home"
sed -e "s/{{GAME_VERSION}}/$VERSION/g" -e "s/{{AUTO_LOGIN}}/true/g" "$SRC/Tools/demo/start-page/index.html" >"$work/page/index.html"
cp "$SRC/Tools/demo/start-page/start.css" "$SRC/Tools/demo/start-page/start.js" "$work/page/"

case "$MODE" in
  demo-server)
    "$(tool demo-server)" --files "$work/published" --page "$SRC/Tools/demo/start-page" --game-version $VERSION \
      --auto-login --telemetry-log "$work/telemetry.log" --access-log "$work/access.log" >"$work/server.log" 2>&1 &
    pids+=($!)
    ;;
  nginx)
    # nginx serves the page and the files; demo-server only receives the telemetry.
    cat >"$work/nginx.conf" <<CONF
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log $work/access.log;
  client_body_temp_path $work/nginx-tmp;
  proxy_temp_path $work/nginx-tmp;
  fastcgi_temp_path $work/nginx-tmp;
  uwsgi_temp_path $work/nginx-tmp;
  scgi_temp_path $work/nginx-tmp;
  types { text/html html; text/css css; application/javascript js; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:8080;
    location = /client/index { default_type "text/html; charset=utf-8"; alias $work/page/index.html; }
    location /client/ { alias $work/page/; }
    location /px/ { alias $work/published/; }
  }
}
CONF
    mkdir -p "$work/nginx-tmp"
    nginx -c "$work/nginx.conf" -g "daemon off;" >"$work/nginx.out" 2>&1 &
    pids+=($!)
    "$(tool demo-server)" --files "$work/published" --page "$work/page" --port 0 \
      --telemetry-log "$work/telemetry.log" >"$work/server.log" 2>&1 &
    pids+=($!)
    ;;
  *) die "unknown mode $MODE" ;;
esac
"$(tool report-server)" --listen 127.0.0.1 --port 34344 --output "$work/reports" >"$work/report-server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:8080/client/index && break; sleep 0.1; done
curl -sf -o /dev/null http://127.0.0.1:8080/client/index || die "the start page is not served"

cp "$BUILD/Launcher" "$work/launcher/Launcher"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export ZIVARE_DEMO_AUTOQUIT=3
logdir="$HOME/Documents/brightvale/tovaPX"

run_launcher() {  # run_launcher NAME: one start, until the launcher ends by itself
  timeout 180 "$work/launcher/Launcher" >"$work/$1.out" 2>&1
  echo $?
}

code=$(run_launcher first)
check "the launcher ended by itself with exit code 0 (got $code)" [ "$code" = 0 ]
log=$(ls -t "$logdir"/Launcher_*.log 2>/dev/null | head -1)
[ -n "$log" ] || die "no launcher log in $logdir"
check "the task reached the done phase" grep -q "DownloadPhase: 6" "$log"
check "the game was started with the view's window id and the login" \
  grep -qE 'ReleaseStatic/ZIVare" [0-9]+ PLATFORM=PX,puid=[0-9]+,sid=1,ip=127.0.0.1,net=1' "$log"
check "the game reported its window" grep -qE "GameView: game window [0-9]+" "$log"
check "the launcher quit on the game's request" grep -q "GameView: the game asks the launcher to quit" "$log"
check "every installed file is current and verified" \
  "$(tool launcher-cli)" verify $VERSION --dir "$work/launcher" --public-key "$(cat "$BUILD/demo-keys/content.public")"
check "the game's files are under Publish" test -x "$work/launcher/Publish/Bin/Win32/ReleaseStatic/ZIVare"
check "telemetry step 1030 received" grep -q '"step":1030' "$work/telemetry.log"
check "telemetry step 1100 received" grep -q '"step":1100' "$work/telemetry.log"
for _ in $(seq 50); do find "$work/reports" -type f -name '*inf*' | grep -q . && break; sleep 0.1; done
check "the survey report was stored" bash -c "find '$work/reports' -type f -name '*inf*' | grep -q ."
check "the package came from the server" grep -q "Startup$VERSION.pkg" "$work/access.log"

if [ "$MODE" = demo-server ]; then
  before=$(wc -l <"$work/access.log")
  sleep 1  # a new second: a new log file name
  code=$(run_launcher second)
  check "the second start ended with exit code 0 (got $code)" [ "$code" = 0 ]
  tail -n +"$((before + 1))" "$work/access.log" >"$work/access-second.log"
  check "the second start fetched the manifest" grep -q "Startup$VERSION.crc" "$work/access-second.log"
  check "the second start fetched no package and no entry" bash -c "! grep -q 'Startup$VERSION.pkg' '$work/access-second.log'"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
