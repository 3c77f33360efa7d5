#!/bin/bash
# Starts a fleet of report-server instances behind nginx's UDP stream proxy on this
# machine, all storing into one output folder, and stops it again or asks it for status.
#
#   start-fleet.sh start --run FOLDER --store FOLDER [--instances N] [--listen ADDR:PORT]
#                        [--workers N] [--server PATH] [--password-file FILE] [--nginx PATH]
#                        [-- report-server options...]
#   start-fleet.sh status --run FOLDER     each instance prints its status line (SIGUSR1)
#   start-fleet.sh stop --run FOLDER
#
# Defaults: 2 instances, listen 0.0.0.0:34344, nginx workers "auto", report-server from
# PATH. The instances listen on 127.0.0.1 on ports the system picks (printed, and in
# FOLDER/instances); their output goes to FOLDER/instance-K.out, nginx's errors to
# FOLDER/nginx-error.log. "start" prints "fleet listening on ADDR:PORT" when all is up.
# The password comes from --password-file or REPORT_SERVER_PASSWORD, as for
# report-server itself.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
command=${1:-}
shift || true
run= store= instances=2 listen=0.0.0.0:34344 workers=auto server=report-server passwordFile=
module=/usr/lib/nginx/modules/ngx_stream_module.so
nginx=$(command -v nginx || echo /usr/sbin/nginx)
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --run) run=$2; shift 2 ;;
    --store) store=$2; shift 2 ;;
    --instances) instances=$2; shift 2 ;;
    --listen) listen=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --server) server=$2; shift 2 ;;
    --password-file) passwordFile=$2; shift 2 ;;
    --module) module=$2; shift 2 ;;
    --nginx) nginx=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "start-fleet.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$run" ] || { echo "start-fleet.sh: --run FOLDER is needed" >&2; exit 2; }

# Running, and not a zombie waiting for a parent that no longer reaps it.
alive() {
  [ -r "/proc/$1/stat" ] && [ "$(sed 's/.*) \(.\).*/\1/' "/proc/$1/stat")" != Z ]
}

stop() {
  if [ -f "$run/nginx.pid" ]; then kill "$(cat "$run/nginx.pid")" 2>/dev/null || true; fi
  if [ -f "$run/pids" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$run/pids"
    while read -r pid; do
      for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
    done <"$run/pids"
    rm -f "$run/pids"
  fi
}

case "$command" in
  stop) stop; exit 0 ;;
  status)
    [ -f "$run/pids" ] || { echo "start-fleet.sh: no fleet in $run" >&2; exit 1; }
    k=0
    while read -r pid; do
      k=$((k + 1))
      before=$(grep -c '^status:' "$run/instance-$k.out" || true)
      kill -USR1 "$pid"
      for _ in $(seq 50); do
        [ "$(grep -c '^status:' "$run/instance-$k.out" || true)" -gt "$before" ] && break
        sleep 0.05
      done
      echo "instance $k (pid $pid): $(grep '^status:' "$run/instance-$k.out" | tail -1)"
    done <"$run/pids"
    exit 0 ;;
  start) ;;
  *) echo "usage: start-fleet.sh start|status|stop --run FOLDER ..." >&2; exit 2 ;;
esac

[ -n "$store" ] || { echo "start-fleet.sh: --store FOLDER is needed" >&2; exit 2; }
[ -f "$module" ] || { echo "start-fleet.sh: no $module (install libnginx-mod-stream)" >&2; exit 1; }
mkdir -p "$run" "$store"
run=$(cd "$run" && pwd)
: >"$run/pids"
: >"$run/instances"
trap 'stop' ERR
serverArgs=(--listen 127.0.0.1 --port 0 --output "$store")
[ -n "$passwordFile" ] && serverArgs+=(--password-file "$passwordFile")
for k in $(seq "$instances"); do
  "$server" "${serverArgs[@]}" "${extra[@]}" >"$run/instance-$k.out" 2>&1 &
  echo $! >>"$run/pids"
done
servers=
k=0
while read -r pid; do
  k=$((k + 1))
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^report-server listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$run/instance-$k.out")
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "start-fleet.sh: instance $k did not start:" >&2; cat "$run/instance-$k.out" >&2; false; }
  echo "127.0.0.1:$port" >>"$run/instances"
  servers+="server 127.0.0.1:$port;"$'\n        '
done <"$run/pids"

sed -e "s|@MODULE@|$module|" -e "s|@WORKERS@|$workers|" -e "s|@RUN@|$run|g" -e "s|@LISTEN@|$listen|" \
    "$here/nginx-report-fleet.conf" | awk -v servers="$servers" '/^ *@SERVERS@ *$/ { print "        " servers; next } { print }' >"$run/nginx.conf"
"$nginx" -t -q -e "$run/nginx-error.log" -c "$run/nginx.conf"
"$nginx" -e "$run/nginx-error.log" -c "$run/nginx.conf" -g "daemon off;" >"$run/nginx.out" 2>&1 &
for _ in $(seq 100); do
  [ -s "$run/nginx.pid" ] && break
  kill -0 $! 2>/dev/null || { cat "$run/nginx-error.log" "$run/nginx.out" >&2; false; }
  sleep 0.05
done
[ -s "$run/nginx.pid" ] || { echo "start-fleet.sh: nginx did not start" >&2; false; }
echo "fleet listening on $listen: $(paste -sd' ' "$run/instances")"
