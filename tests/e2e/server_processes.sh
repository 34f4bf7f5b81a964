# Sourced by end-to-end scripts after the harness: the server's processes and generations as the
# tests see them, and waits for what they assert.
master() { cat "$dest/nginx.pid" 2>/dev/null; }
server_pids() { live_pids ORVEXSignerHost | sort -n | tr '\n' ' '; }
generation() {  # the master in nginx.pid and its children, as server_pids prints them
  local m; m=$(master)
  [ -n "$m" ] || return
  { echo "$m"; ps -o pid= --ppid "$m" | tr -d ' '; } | sort -n | tr '\n' ' '
}
one_generation() { [[ -n $(master) && $(server_pids) == "$(generation)" ]]; }
until_true() {  # until_true SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done
}
session_opens() {  # a bank's session opens on the server
  local out; out=$(call -H "Origin: https://bank.example" -d '{"params":{}}' "$url/v1/session/open")
  [[ $(status "$out") == 200 && $(body "$out") == *'"sessionId"'* ]]
}
