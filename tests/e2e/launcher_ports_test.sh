#!/usr/bin/env bash
# The launcher's port choice on both loopback addresses, in a network and message-queue namespace of
# the test's own (so that no other server on this machine takes part), with the server installed
# for the unprivileged test user and ports held by another user (root):
# - ports held on ::1 only are not free: the server takes the first port free on both addresses and
#   holds it on both; the user's requests over ::1 pass, another user's are refused;
# - a port that another program takes between the choice and the bind: the start tries the next one;
# - a server configured for a later port moves to the first free one;
# - every port held on ::1: the start fails, says why and leaves no server;
# - no IPv6 loopback: the start says so once and listens on 127.0.0.1 only;
# - the configured port taken while the configuration's folder is full: the start says that the
#   configuration could not be written, not that another program took every port.
# After every good start the configuration, the listening sockets and the launcher's words name one
# port.
# It runs in a mount namespace of its own too, for the full folder.
# Usage: launcher_ports_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
. "$1/tests/e2e/own_namespaces.sh"
src=$1 build=$2
harness_panel=no

# hold FAMILY PORT...: root listens on those ports of 127.0.0.1 (4) or ::1 (6) until killed
hold() {
  python3 -c '
import socket, sys, time
family = socket.AF_INET6 if sys.argv[1] == "6" else socket.AF_INET
held = []
for port in sys.argv[2:]:
    s = socket.socket(family, socket.SOCK_STREAM)
    # connections of the server just stopped may linger in TIME_WAIT on these ports
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind(("::1" if family == socket.AF_INET6 else "127.0.0.1", int(port)))
    s.listen(1)
    held.append(s)
print("held", flush=True)
time.sleep(600)' "$@" >"$stage/hold.out" &
  holder=$!
  harness_pids+=("$holder")
  for _ in $(seq 100); do grep -q held "$stage/hold.out" 2>/dev/null && return 0; sleep 0.05; done
  echo "FAIL could not hold $*"; exit 1
}
release() { kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; }

harness_before_install() { hold 6 1111 1112 1113; }
. "$src/tests/e2e/harness.sh"

config_ports() {  # both listen lines' ports, or "off" for a commented IPv6 line
  sed -n -e 's/.*listen 127\.0\.0\.1:\([0-9]\{4\}\) .*/\1/p' -e 's/.*#listen \[::1\]:.*/off/p' \
    -e 's/.*[^#]listen \[::1\]:\([0-9]\{4\}\) .*/\1/p' "$dest/conf/nginx.conf" | tr '\n' ' '
}
# the ports the test user's server listens on, as "address:port" words in order
user_listeners() {
  ss -Hltnp | grep '"ORVEXSignerHost"' | awk '{print $4}' | LC_ALL=C sort -u | tr '\n' ' '
}
start() { start_output=$(as_user_clean "$dest/ORVEXSignerHost" 2>&1); start_status=$?; }
stop() {
  as_user "$dest/ORVEXSignerHost" -s stop 2>/dev/null
  for _ in $(seq 100); do [ -f "$dest/nginx.pid" ] || break; sleep 0.1; done
}
set_config_port() { as_user sed -i -e "s/listen 127\.0\.0\.1:[0-9]\{4\}/listen 127.0.0.1:$1/" \
  -e "s/listen \[::1\]:[0-9]\{4\}/listen [::1]:$1/" "$dest/conf/nginx.conf"; }

# 1. ::1 held on 1111-1113 by another user before the start
[[ $port == 1114 && $(config_ports) == "1114 1114 " ]]; check "ports held on ::1 are skipped: 1114 on both lines" $? "$(config_ports)"
[[ $start_output == "ORVEXSignerHost: port 1111 is in use; the server answers on port 1114" ]]
check "the launcher names the port it took" $? "$start_output"
[[ $(user_listeners) == "127.0.0.1:1114 [::1]:1114 " ]]; check "the server holds 1114 on both addresses" $? "$(user_listeners)"
origin=(-H "Origin: https://bank.example")
over6() { local who=$1; shift
  runuser -u "$who" -- curl -s --max-time 30 --cacert "$dest/conf/ca.crt" --resolve "$host:$port:[::1]" \
    -w '\n%{http_code}' "$@"; }
out=$(over6 "$user" "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")
[[ $(status "$out") == 200 && $(body "$out") =~ \"result\":\"[0-9A-F]{32}\" ]]
check "the user's session over ::1" $? "$out"
out=$(over6 root "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")
[[ $(status "$out") == 403 && $(body "$out") == *'"code":102'* ]]; check "another user's request over ::1: 403 with 102" $? "$out"
# curl resolves names under .localhost to the loopback itself, ::1 first
out=$(runuser -u "$user" -- curl -s --max-time 30 --cacert "$dest/conf/ca.crt" -w '\n%{http_code} %{remote_ip}' \
  "${origin[@]}" -d '{"params":{}}' "$url/v1/session/open")
[[ $(status "$out") == "200 "* && $(body "$out") =~ \"result\":\"[0-9A-F]{32}\" ]]
check "the user's curl without --resolve reaches the user's server" $? "$out"
stop
release

# 2. 127.0.0.1:1111 is held; the port chosen instead is taken on ::1 a moment later (before the
#    server binds it): the start goes on to the next port
set_config_port 1111
hold 4 1111
python3 -c '
import re, socket, sys, time
conf = sys.argv[1]
deadline = time.time() + 120
while time.time() < deadline:
    try:
        port = int(re.search(r"listen 127\.0\.0\.1:(\d{4})", open(conf).read()).group(1))
    except (OSError, AttributeError):
        port = 1111
    if port != 1111:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.bind(("::1", port)); s.listen(1)
        print(port, flush=True)
        time.sleep(600)
    time.sleep(0.02)' "$dest/conf/nginx.conf" >"$stage/grabbed" &
grabber=$!
harness_pids+=("$grabber")
start
grabbed=$(cat "$stage/grabbed")
[[ $start_status == 0 && $grabbed == 1112 ]]; check "the start goes on after its chosen port 1112 was taken" $? "($start_status, grabbed $grabbed) $start_output"
[[ $(config_ports) == "1113 1113 " && $(user_listeners) == "127.0.0.1:1113 [::1]:1113 " ]]
check "configuration and sockets agree on 1113" $? "$(config_ports) / $(user_listeners)"
[[ $start_output == "ORVEXSignerHost: port 1111 is in use; the server answers on port 1113" ]]
check "and the launcher says 1113, once" $? "$start_output"
stop
kill "$grabber" 2>/dev/null; wait "$grabber" 2>/dev/null
release

# 3. configured for 1115 while 1111 is free: the server moves to 1111
set_config_port 1115
start
[[ $start_status == 0 && $(config_ports) == "1111 1111 " && $(user_listeners) == "127.0.0.1:1111 [::1]:1111 " ]]
check "a server configured for 1115 answers on the first free port" $? "($start_status) $(config_ports) / $(user_listeners)"
[[ $start_output == "ORVEXSignerHost: the server moves from port 1115 to port 1111, the first free one" ]]
check "and says so" $? "$start_output"
stop

# 4. every port held on ::1: no start
hold 6 $(seq 1111 1211)
start
[[ $start_status != 0 && $start_output == *"no port could be held on both 127.0.0.1 and ::1"* ]]
check "every port held on ::1: the start fails and says why" $? "($start_status) $start_output"
[[ -z $(live_pids ORVEXSignerHost) && -z $(user_listeners) ]]; check "and leaves no server" $? "$(user_listeners)"
release

# 5. no IPv6 loopback: said once, 127.0.0.1 only; back on both once it is there again
echo 1 >/proc/sys/net/ipv6/conf/lo/disable_ipv6
start
said=$(grep -c 'no IPv6 loopback' <<<"$start_output")
[[ $start_status == 0 && $said == 1 ]]; check "without IPv6 the start goes on and says so once" $? "($start_status) $start_output"
[[ $(config_ports) == "1111 off " && $(user_listeners) == "127.0.0.1:1111 " ]]
check "the IPv6 line is out and the server listens on 127.0.0.1" $? "$(config_ports) / $(user_listeners)"
out=$(runuser -u "$user" -- curl -s --max-time 30 --cacert "$dest/conf/ca.crt" --resolve "$host:1111:127.0.0.1" \
  -w '\n%{http_code}' "${origin[@]}" -d '{"params":{}}' "https://$host:1111/v1/session/open")
[[ $(status "$out") == 200 ]]; check "requests pass over 127.0.0.1" $? "$out"
stop
echo 0 >/proc/sys/net/ipv6/conf/lo/disable_ipv6
start
[[ $start_status == 0 && $(config_ports) == "1111 1111 " && $(user_listeners) == "127.0.0.1:1111 [::1]:1111 " ]]
check "with IPv6 back the server holds both again" $? "($start_status) $(config_ports) / $(user_listeners) $start_output"

stop

# 6. 127.0.0.1:1111 held while the configuration's folder is full: the server cannot write the port
#    it chose; the start says that the write failed
hold 4 1111
cp -a "$dest/conf" "$stage/conf-copy"
mount -t tmpfs -o "size=256k,mode=0755,uid=$(id -u "$user"),gid=$(id -g "$user")" tmpfs "$dest/conf"
cp -a "$stage/conf-copy/." "$dest/conf/"
as_user sh -c "cat /dev/zero >'$dest/conf/filler'" 2>/dev/null
start
[[ $start_status != 0 && $start_output == *"could not write another port"*"the write failed"* ]]
check "a full configuration folder: the start says the write failed" $? "($start_status) $start_output"
[[ $start_output != *"taken by another program"* ]]; check "and not that another program took the port" $? "$start_output"
[[ -z $(live_pids ORVEXSignerHost) ]]; check "and leaves no server" $?
umount "$dest/conf"
release

[ $fail = 0 ] && echo "launcher ports test passed" || { echo "--- error.log"; tail -n 30 "$dest/logs/error.log"; }
exit $fail
