#!/usr/bin/env bash
# Measures the whole request path: session pings over HTTPS through the local server, the request
# front, the message queues, the request process and the core library, with several concurrent
# clients (wrk), beside the same nginx serving a small static file over HTTPS on this machine.
# Prints median and 99th-percentile latency and requests per second for each.
# Not a test. Usage (as root, after a build): scripts/bench-requests.sh [BUILD_DIR] [SECONDS]
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
seconds=${2:-10}
command -v wrk >/dev/null || { echo "bench-requests: wrk is missing (scripts/install-deps.sh)"; exit 1; }
# the system runs for the test user, as the end-to-end tests run it
. "$src/tests/e2e/harness.sh"

# the same nginx and TLS set-up serving a static file, as the baseline
static=$stage/static; mkdir -p "$static"/{logs,temp,www}
static_port=$(for p in $(seq 18600 18700); do ss -ltnH "sport = :$p" | grep -q . || { echo "$p"; break; }; done)
cp "$dest/conf/server.crt" "$dest/conf/server.key" "$static/"
head -c 64 /dev/zero | tr '\0' 'x' >"$static/www/ping.txt"
cat >"$static/nginx.conf" <<CONF
worker_processes 2;
pid nginx.pid;
error_log logs/error.log error;
events { worker_connections 512; }
http {
    access_log off;
    client_body_temp_path temp/body; proxy_temp_path temp/proxy; fastcgi_temp_path temp/fastcgi;
    uwsgi_temp_path temp/uwsgi; scgi_temp_path temp/scgi;
    server {
        listen 127.0.0.1:$static_port ssl;
        ssl_certificate server.crt; ssl_certificate_key server.key; ssl_protocols TLSv1.2 TLSv1.3;
        location / { root www; }
    }
}
CONF
chown -R "$user:" "$static"
as_user /usr/sbin/nginx -p "$static/" -c nginx.conf -e logs/error.log
trap 'as_user /usr/sbin/nginx -p "$static/" -c nginx.conf -e logs/error.log -s stop 2>/dev/null; harness_cleanup' EXIT
for _ in $(seq 50); do ss -ltnH "sport = :$static_port" | grep -q . && break; sleep 0.1; done

out=$(call -H "Origin: https://bank.example" -d '{"params":{}}' "$url/v1/session/open")
session=$(body "$out" | sed -n 's/^{"result":"\([0-9A-F]\{32\}\)".*/\1/p')
[ -n "$session" ] || { echo "bench-requests: no session: $out"; exit 1; }
out=$(call -H "Origin: https://bank.example" -d "{\"params\":{},\"sessionId\":\"$session\"}" "$url/v1/session/ping")
[[ $(body "$out") != *'"error"'* ]] || { echo "bench-requests: ping fails: $out"; exit 1; }
cat >"$stage/ping.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"params":{},"sessionId":"$session"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Origin"] = "https://bank.example"
response = function(status, headers, body)
  if status ~= 200 or not string.find(body, '"sessionId"', 1, true) or string.find(body, '"error"', 1, true) then
    io.write("failed answer\n")
  end
end
LUA
chmod a+r "$stage/ping.lua"

# wrk's median, 99th percentile and requests per second as "median p99 rps"
measure() {  # measure CLIENTS URL [SCRIPT]
  local clients=$1 target=$2 script=${3:-}
  local report
  report=$(runuser -u "$user" -- wrk -t "$(( clients < 4 ? clients : 4 ))" -c "$clients" -d "${seconds}s" --latency \
    ${script:+-s "$script"} "$target")
  local median p99 rps failed
  median=$(awk '$1 == "50%" {print $2}' <<<"$report")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$report")
  rps=$(awk '$1 == "Requests/sec:" {print $2}' <<<"$report")
  failed=$(awk '/Non-2xx/ {n += $NF} /^failed answer$/ {n += 1} /Socket errors/ {n += 1} END {print n + 0}' <<<"$report")
  printf '%-28s %8s %10s %10s %12s %8s\n' "$4" "$clients" "$median" "$p99" "$rps" "$failed"
}
printf '%-28s %8s %10s %10s %12s %8s\n' "what" "clients" "median" "p99" "requests/s" "failed"
for clients in 1 4 16; do
  measure "$clients" "https://127.0.0.1:$port/v1/session/ping" "$stage/ping.lua" "session ping (whole path)"
  measure "$clients" "https://127.0.0.1:$static_port/ping.txt" "" "nginx static file"
done
