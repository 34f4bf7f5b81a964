#!/usr/bin/env bash
# Runs a test client against the card simulator through the real PC/SC stack:
#   cardsim-vpcd (simulated cards) <- vpcd driver <- private pcscd <- client (pcsclite)
# usage: run-with-vpcd.sh BRIDGE PIN-VALUE-HEX PUK-VALUE-HEX CLIENT [ARGS...]
# With VPCD_EXPECT set (','-separated regular expressions), the token's APDU transcript must match each.
# VPCD_MODE=forward makes vpcd listen and the bridge connect (cards can then be removed: the client
# gets CARDSIM_BRIDGE_PID, and SIGUSR1 / SIGUSR2 to it remove / insert the card of slot 0); the default,
# reverse, has vpcd connect to the bridge and aborts pcscd if a card goes away. VPCD_READER names the
# readers ("NAME 00 00" and "NAME 00 01"; default "Orvex Sim"). The client also gets PCSCD_PID.
# CARDSIM_SLOTS passes through to the bridge (its two personalities).
# With VPCD_RESTARTS=1 the client may end pcscd and start it again, as an upgrade or a crash does under
# a running client: it writes one command a line to the FIFO named by PCSCD_CONTROL ("stop TERM",
# "stop KILL": the signal, then the daemon's end; "start": a new daemon on the same readers, once its
# readers show their cards) and reads "done" (or "failed") from the FIFO named by PCSCD_REPLY.
# pcscd runs in a private mount namespace with its own reader.conf.d and socket folder; the
# client finds it through PCSCLITE_CSOCK_NAME. Needs root (mount namespace), as CI runs.
set -euo pipefail

bridge=$1 pin=$2 puk=$3
shift 3
driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
if [ "$(id -u)" -ne 0 ]; then
  echo "run-with-vpcd: needs root to give pcscd a private mount namespace" >&2
  exit 1
fi
for tool in pcscd unshare; do
  command -v "$tool" >/dev/null || { echo "run-with-vpcd: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -e "$driver" ] || { echo "run-with-vpcd: $driver is missing (vsmartcard-vpcd)" >&2; exit 1; }

work=$(mktemp -d)
bridge_pid= pcscd_pid= client=
# Stops pcscd, then the bridge (pcscd must stop before the bridge closes its connections).
stop_stack() {
  if [ -n "$pcscd_pid" ] && kill -0 "$pcscd_pid" 2>/dev/null; then
    kill -TERM "$pcscd_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pcscd_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pcscd_pid" 2>/dev/null || true
  fi
  [ -z "$pcscd_pid" ] || wait "$pcscd_pid" 2>/dev/null || true
  pcscd_pid=
  if [ -n "$bridge_pid" ]; then
    kill -TERM "$bridge_pid" 2>/dev/null || true
    wait "$bridge_pid" 2>/dev/null || true
  fi
  bridge_pid=
}
cleanup() {
  # a client left running by a runner that failed under it
  [ -z "$client" ] || kill -KILL "$client" 2>/dev/null || true
  stop_stack
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/conf" "$work/run"
mode=${VPCD_MODE:-reverse}
reader=${VPCD_READER:-Orvex Sim}
case "$reader" in
  *[\"$'\n']*|'') echo "run-with-vpcd: VPCD_READER must be a plain name" >&2; exit 1 ;;
esac
case "$mode" in
  reverse|forward) ;;
  *) echo "run-with-vpcd: VPCD_MODE is forward or reverse" >&2; exit 1 ;;
esac

# Ports for the two reader slots are drawn below the kernel's range for outgoing connections, whose
# local ports are not listed as listeners; a pair that cannot be bound is left for another.
low_ephemeral=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
draw_port() { echo $((20000 + (RANDOM % ((low_ephemeral - 20002) / 2)) * 2)); }

write_conf() {
  cat >"$work/conf/vpcd" <<CONF
FRIENDLYNAME "$reader"
DEVICENAME   $1
LIBPATH      $driver
CONF
}
# Starts the bridge; true once it says ready, false when it ended first (a port was taken).
start_bridge() {
  CARDSIM_TRANSCRIPT="$work/transcript" "$bridge" "$@" "$pin" "$puk" >"$work/bridge.out" 2>&1 &
  bridge_pid=$!
  # ready, or ended: whichever comes first, however loaded the machine is
  for _ in $(seq 600); do
    grep -q ready "$work/bridge.out" 2>/dev/null && return 0
    kill -0 "$bridge_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q ready "$work/bridge.out" && return 0
  kill -TERM "$bridge_pid" 2>/dev/null || true
  wait "$bridge_pid" 2>/dev/null || true
  bridge_pid=
  return 1
}
# pcscd is the system's daemon, not under test: it runs without a preloaded sanitizer runtime.
start_pcscd() {
  env -u LD_PRELOAD unshare --mount --propagation private sh -c \
    "mkdir -p /run/pcscd && mount --bind '$work/run' /run/pcscd && exec pcscd --foreground -c '$work/conf'" >"$work/pcscd.log" 2>&1 &
  pcscd_pid=$!
  for _ in $(seq 600); do [ -S "$work/run/pcscd.comm" ] && break; kill -0 "$pcscd_pid" 2>/dev/null || break; sleep 0.1; done
  [ -S "$work/run/pcscd.comm" ] || { cat "$work/pcscd.log" >&2; echo "run-with-vpcd: pcscd did not start" >&2; exit 1; }
}

# Brings up the bridge and pcscd; true once every reader that holds a card shows it.
bring_up() {
  port=
  if [ "$mode" = reverse ]; then
    # The bridge must listen before vpcd connects: the pair is taken by binding it, not by looking
    # first (another program may take a port between a look and a bind).
    for _ in $(seq 20); do
      candidate=$(draw_port)
      if start_bridge "$candidate"; then port=$candidate; break; fi
    done
    [ -n "$port" ] || { cat "$work/bridge.out" >&2; echo "run-with-vpcd: bridge did not start" >&2; exit 1; }
    write_conf "127.0.0.1:$port"
    start_pcscd
  else
    # vpcd must listen first; the bridge connects to insert its cards.
    port=$(draw_port)
    write_conf "/dev/null:$port"
    start_pcscd
    start_bridge --connect "$port" || { cat "$work/bridge.out" >&2; echo "run-with-vpcd: bridge did not start" >&2; return 1; }
  fi

  # The socket and the bridge's "ready" come before pcscd has polled the readers and found their
  # cards: the client starts once every reader that holds a card shows it, as the client expects.
  # Both readers hold one, but in forward mode with a single personality the second stays empty.
  local expected=2 cards=0
  if [ "$mode" = forward ] && [ -n "${CARDSIM_SLOTS:-}" ] && [ "${CARDSIM_SLOTS#*,}" = "$CARDSIM_SLOTS" ]; then expected=1; fi
  for _ in $(seq 600); do
    cards=$(PCSCLITE_CSOCK_NAME="$work/run/pcscd.comm" opensc-tool --list-readers 2>/dev/null | grep -cE '^[0-9]+ +Yes ' || true)
    [ "$cards" -ge "$expected" ] && return 0
    # a daemon or bridge that ended shows no card however long it is asked
    kill -0 "$pcscd_pid" 2>/dev/null && kill -0 "$bridge_pid" 2>/dev/null || break
    sleep 0.1
  done
  PCSCLITE_CSOCK_NAME="$work/run/pcscd.comm" opensc-tool --list-readers >&2 || true
  echo "--- pcscd log (port $port)" >&2
  tail -40 "$work/pcscd.log" >&2
  echo "--- bridge" >&2
  kill -0 "$bridge_pid" 2>/dev/null || echo "(the bridge ended)" >&2
  tail -40 "$work/bridge.out" >&2
  ss -tanp "( sport = :$port or dport = :$port )" >&2 2>/dev/null || true
  echo "run-with-vpcd: the readers did not show their cards" >&2
  return 1
}

# A stack whose readers show no card has served no client yet: it is brought up once more, on
# other ports, before the run counts as failed.
if ! bring_up; then
  stop_stack
  rm -f "$work/run/pcscd.comm" "$work/transcript" "$work/bridge.out"
  echo "run-with-vpcd: starting the readers once more" >&2
  bring_up || exit 1
fi

# Waits until the daemon's readers show their cards (as many as bring_up saw), or it ended.
cards_shown() {
  for _ in $(seq 600); do
    [ "$(PCSCLITE_CSOCK_NAME="$work/run/pcscd.comm" opensc-tool --list-readers 2>/dev/null | grep -cE '^[0-9]+ +Yes ' || true)" -ge "$1" ] && return 0
    kill -0 "$pcscd_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# One command from the client's FIFO (see VPCD_RESTARTS above).
control_command() {
  case "$1" in
    "stop TERM"|"stop KILL")
      [ -n "$pcscd_pid" ] && kill -"${1#stop }" "$pcscd_pid" 2>/dev/null && wait "$pcscd_pid" 2>/dev/null
      pcscd_pid=
      return 0 ;;
    start)
      # a daemon killed leaves its socket and pid file behind: the new one must not be taken for ready
      rm -f "$work/run/pcscd.comm" "$work/run/pcscd.pid"
      start_pcscd
      cards_shown "$shown" && return 0
      echo "run-with-vpcd: the new pcscd's readers did not show their cards" >&2
      tail -20 "$work/pcscd.log" >&2
      return 1 ;;
    *) return 1 ;;
  esac
}

status=0
if [ -n "${VPCD_RESTARTS:-}" ]; then
  shown=$(PCSCLITE_CSOCK_NAME="$work/run/pcscd.comm" opensc-tool --list-readers 2>/dev/null | grep -cE '^[0-9]+ +Yes ' || true)
  mkfifo "$work/control" "$work/reply"
  PCSCLITE_CSOCK_NAME="$work/run/pcscd.comm" CARDSIM_BRIDGE_PID="$bridge_pid" PCSCD_PID="$pcscd_pid" \
    PCSCD_CONTROL="$work/control" PCSCD_REPLY="$work/reply" "$@" &
  client=$!
  exec 3<>"$work/control" 4<>"$work/reply"
  # the client's commands until it ends; its end is looked for once a second between them
  while kill -0 "$client" 2>/dev/null; do
    if read -r -t 1 command <&3; then
      if control_command "$command"; then echo done >&4; else echo failed >&4; fi
    fi
  done
  wait "$client" || status=$?
  client=
  exec 3>&- 4>&-
else
  PCSCLITE_CSOCK_NAME="$work/run/pcscd.comm" CARDSIM_BRIDGE_PID="$bridge_pid" PCSCD_PID="$pcscd_pid" "$@" || status=$?
fi
if [ "$status" -ne 0 ]; then
  echo "--- pcscd log" >&2
  tail -40 "$work/pcscd.log" >&2
  echo "--- token transcript" >&2
  tail -40 "$work/transcript" >&2 || true
fi
# VPCD_EXPECT: extended regular expressions (','-separated), each matching some line of the token's
# transcript, e.g. "^> 00 C0 00 00 ".
if [ "$status" -eq 0 ] && [ -n "${VPCD_EXPECT:-}" ]; then
  IFS=',' read -r -a wanted <<<"$VPCD_EXPECT"
  for line in "${wanted[@]}"; do
    if ! grep -qE -- "$line" "$work/transcript"; then
      echo "run-with-vpcd: the token never saw: $line" >&2
      status=1
    fi
  done
fi
exit "$status"
