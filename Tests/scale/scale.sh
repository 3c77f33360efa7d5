#!/bin/bash
# scale.sh fleet|failover|hostile|hostile_direct <report-server> <report-load> <source folder>
#
# fleet:          nginx (UDP, hash of the client address) in front of two report-server
#                 instances sharing one store; report-load's launchers from many loopback
#                 addresses: nothing lost, every stored file byte-exact, both instances used.
# hostile:        the same fleet with tight limits while report-load's hostile mode floods
#                 it: both instances stay up with bounded memory, every honest upload is
#                 stored byte-exact, nothing of the hostile clients is stored, and the
#                 status lines count the refusals.
# hostile_direct: the hostile mode against one report-server without nginx in front.
# failover:       one of the two instances is killed before the launchers come; every
#                 upload still arrives, at the other.
set -uo pipefail
mode=$1 server=$2 load=$3 source=$4
fleet=$source/Tools/report-server/fleet/start-fleet.sh
work=$(mktemp -d)
export REPORT_SERVER_PASSWORD=Fl33tTestPassw0rd
cleanup() {
  "$fleet" stop --run "$work/run" >/dev/null 2>&1
  [ -n "${direct:-}" ] && kill "$direct" 2>/dev/null && wait "$direct" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/run/*.out "$work"/run/nginx-error.log "$work/direct.out"; do
    [ -f "$f" ] && { echo "--- $f"; tail -5 "$f"; }
  done
  exit 1
}
free_udp_port() {
  python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# The fleet on a free port; another program may take the port between the look and
# nginx's bind, so a failed start is tried again on another one.
start_fleet() {
  for _ in 1 2 3; do
    port=$(free_udp_port)
    if "$fleet" start --run "$work/run" --store "$work/store" --instances 2 --listen "127.0.0.1:$port" \
         --workers 1 --server "$server" -- "$@" >"$work/fleet.out" 2>&1; then
      cat "$work/fleet.out"
      return 0
    fi
    "$fleet" stop --run "$work/run" >/dev/null 2>&1
  done
  cat "$work/fleet.out"
  fail "the fleet did not start"
}
# Running, and not a zombie (the fleet's processes outlive the script that started them).
alive() {
  [ -r "/proc/$1/stat" ] && [ "$(sed 's/.*) \(.\).*/\1/' "/proc/$1/stat")" != Z ]
}
pids() {
  if [ -n "${direct:-}" ]; then echo "$direct"; else cat "$work/run/pids"; fi
}
# Peak resident memory of every instance, in KiB.
peak_kib() {
  for pid in $(pids); do awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status"; done
}
status_lines() {
  if [ -n "${direct:-}" ]; then
    before=$(grep -c '^status:' "$work/direct.out")
    kill -USR1 "$direct"
    for _ in $(seq 50); do [ "$(grep -c '^status:' "$work/direct.out")" -gt "$before" ] && break; sleep 0.05; done
    grep '^status:' "$work/direct.out" | tail -1
  else
    "$fleet" status --run "$work/run"
  fi
}
field() {  # field "refused: password" <line>: the number after the words
  sed -n "s/.*$1 \([0-9]*\).*/\1/p" <<<"$2"
}

case "$mode" in
  fleet)
    # Servers of other machines are refused before anything is sent.
    "$load" --host 192.0.2.1 --port 34344 >"$work/refused.out" 2>&1
    [ $? = 2 ] && grep -q 'only 127.0.0.1' "$work/refused.out" || fail "report-load accepted another host"
    start_fleet --quiet --max-connections 128
    same=(--variants 6 --mix realistic --run-id 4660 --seed 1 --store "$work/store")
    "$load" --port "$port" --launches 300 --concurrency 12 --time-limit 30 "${same[@]}" | tee "$work/load.out"
    [ "${PIPESTATUS[0]}" = 0 ] || fail "report-load reported losses"
    grep -qx 'lost 0' "$work/load.out" || fail "uploads lost"
    grep -qx 'stored byte-exact 300 of 300' "$work/load.out" || fail "not every upload stored byte-exact"
    status=$(status_lines)
    echo "$status"
    [ "$(grep -c 'instance' <<<"$status")" = 2 ] || fail "no status from both instances"
    # Both instances took launchers, and together exactly the 300 surveys.
    total=0
    while read -r line; do
      n=$(field "(inf" "$line")
      [ "${n:-0}" -gt 0 ] || fail "an instance stored nothing: $line"
      total=$((total + n))
    done <<<"$status"
    [ "$total" = 300 ] || fail "the instances stored $total surveys, not 300"
    # The store check itself: run alone over the same store (--time-limit 0 starts no
    # launch) it finds the same 300; with other payloads (another seed) it finds none
    # byte-exact; and after the first 20 launches upload again, those 20 are there twice.
    check() { "$load" --port "$port" --time-limit 0 --check-wait 0 "$@" >"$work/check.out" 2>&1; echo $?; }
    [ "$(check --launches 300 "${same[@]}")" = 0 ] && grep -qx 'stored byte-exact 300 of 300' "$work/check.out" ||
      fail "the check alone did not find the 300 uploads: $(cat "$work/check.out")"
    [ "$(check --launches 300 "${same[@]}" --seed 2)" = 1 ] && grep -qx 'stored byte-exact 0 of 300' "$work/check.out" ||
      fail "other payloads passed the check: $(cat "$work/check.out")"
    "$load" --port "$port" --launches 20 --concurrency 4 --time-limit 30 --check-wait 1 "${same[@]}" >"$work/again.out" 2>&1 &&
      fail "uploads stored twice passed the check"
    grep -qx 'stored byte-exact 0 of 20' "$work/again.out" && grep -q 'survey stored 2 times' "$work/again.out" ||
      fail "uploads stored twice were not found: $(cat "$work/again.out")"
    ;;
  failover)
    # One of the two instances is gone before the launchers come: nginx notices it from
    # the refused datagrams and the launchers' next handshake attempts reach the other.
    start_fleet --quiet --max-connections 128
    victim=$(head -1 "$work/run/pids")
    kill "$victim"
    for _ in $(seq 50); do alive "$victim" || break; sleep 0.05; done
    "$load" --port "$port" --launches 60 --concurrency 8 --variants 3 --mix small \
            --time-limit 30 --store "$work/store" | tee "$work/load.out"
    [ "${PIPESTATUS[0]}" = 0 ] || fail "report-load reported losses"
    grep -qx 'stored byte-exact 60 of 60' "$work/load.out" || fail "not every upload stored byte-exact"
    sed -i 1d "$work/run/pids"  # the survivor alone answers the status request
    sed -i 1d "$work/run/instances"
    mv "$work/run/instance-2.out" "$work/run/instance-1.out"
    status=$(status_lines)
    echo "$status"
    [ "$(field "(inf" "$status")" = 60 ] || fail "the surviving instance did not store all 60 surveys"
    ;;
  hostile|hostile_direct)
    limits=(--max-connections 512 --max-message-bytes 1500000 --max-buffered-bytes 16000000 --status-interval 1)
    if [ "$mode" = hostile ]; then
      start_fleet "${limits[@]}"
    else
      mkdir -p "$work/store"
      "$server" --listen 127.0.0.1 --port 0 --output "$work/store" "${limits[@]}" >"$work/direct.out" 2>&1 &
      direct=$!
      for _ in $(seq 100); do
        port=$(sed -n 's/^report-server listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$work/direct.out")
        [ -n "$port" ] && break
        sleep 0.05
      done
      [ -n "$port" ] || fail "report-server did not start"
    fi
    "$load" --port "$port" --launches 120 --rate 30 --concurrency 8 --variants 4 --mix small \
            --time-limit 30 --hostile --hostile-rate 3000 --oversize-bytes 2000000 \
            --store "$work/store" | tee "$work/load.out"
    code=${PIPESTATUS[0]}
    for pid in $(pids); do alive "$pid" || fail "an instance died"; done
    [ "$code" = 0 ] || fail "report-load reported losses or stored hostile reports"
    grep -qx 'stored byte-exact 120 of 120' "$work/load.out" || fail "an honest upload was not stored"
    grep -qx 'hostile reports stored none' "$work/load.out" || fail "a hostile report was stored"
    # The hostile clients did reach the servers.
    grep -q 'hostile: open requests [1-9]' "$work/load.out" || fail "no floods sent"
    grep -q 'wrong passwords [1-9][0-9]* (refused [1-9]' "$work/load.out" || fail "no wrong password refused"
    grep -q 'oversized [1-9][0-9]* (dropped [1-9]' "$work/load.out" || fail "no oversized message dropped"
    if [ "$mode" = hostile_direct ]; then
      # The launches alone took 4 s (120 at 30 a second): the 1-second status lines came
      # by themselves before any signal asked.
      [ "$(grep -c '^status:' "$work/direct.out")" -ge 2 ] || fail "no periodic status lines"
    fi
    status=$(status_lines)
    echo "$status"
    refused=0 rejected=0 breaks=0
    while read -r line; do
      refused=$((refused + $(field "refused: password" "$line")))
      rejected=$((rejected + $(field "rejected messages" "$line")))
      breaks=$((breaks + $(field "protocol breaks" "$line")))
    done <<<"$status"
    [ "$refused" -gt 0 ] || fail "no password refusal counted"
    [ "$rejected" -gt 0 ] || fail "no malformed message counted"
    [ "$breaks" -gt 0 ] || fail "no protocol break counted (oversized messages)"
    # Memory stays bounded: whatever the connections send, their unfinished messages
    # together stay within 16 MB.
    # (An AddressSanitizer build keeps freed memory in quarantine and shadow memory besides:
    # its bound is that of the limits themselves.)
    bound=65536
    grep -qa __asan_init "$server" && bound=$((512 * 1024))
    for kib in $(peak_kib); do
      echo "peak resident memory: $kib KiB"
      [ "$kib" -lt "$bound" ] || fail "an instance grew to $kib KiB"
    done
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
echo PASS
