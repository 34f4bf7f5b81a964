#!/usr/bin/env bash
# A program of the user that holds the request process's mark (tmp/.vaviravozor.lock) after the request
# process died, named like it and with its own id in the mark, on the real local server of the test
# user: it is no request process. Pages are served within seconds by a new request process, which takes
# the mark over; the look-alike is never signalled, and the next page is served as well.
# Usage: lookalike_mark_test.sh SOURCE_DIR BUILD_DIR   (as root; exit 77 = skipped)
set -uo pipefail
src=$1 build=$2
. "$src/tests/e2e/harness.sh"
. "$src/tests/e2e/server_processes.sh"
mark="$dest/tmp/.vaviravozor.lock"
holder() { cat "$mark" 2>/dev/null; }
timed_session() {  # a session opens within the seconds given by curl's own limit
  local out
  out=$(call --max-time "$1" -H "Origin: https://bank.example" -d '{"params":{}}' "$url/v1/session/open")
  [[ $(status "$out") == 200 && $(body "$out") == *'"sessionId"'* ]]
}

until_true 20 session_opens; check "a session opens" $?
request_process=$(holder)
[[ -n $request_process ]] && alive "$request_process"; check "the request process holds the mark ($request_process)" $?

# the request process dies; a program of the user takes its mark, named like it, with its own id
kill -KILL "$request_process"
until_true 10 eval '! alive "$request_process"'
cat >"$stage/lookalike.py" <<'PY'
import fcntl, os, sys, time
mark = open(sys.argv[1], 'a+')
fcntl.lockf(mark, fcntl.LOCK_EX)
mark.truncate(0); mark.write(str(os.getpid())); mark.flush()
open('/proc/self/comm', 'w').write('Vaviravozor')
print('held', flush=True)
time.sleep(600)
PY
chmod a+r "$stage/lookalike.py"
as_user python3 "$stage/lookalike.py" "$mark" >"$stage/lookalike.out" 2>&1 &
harness_pids+=($!)
until_true 10 grep -q held "$stage/lookalike.out"
lookalike=$(holder)
[[ -n $lookalike && $(cat "/proc/$lookalike/comm" 2>/dev/null) == Vaviravozor ]]
check "a look-alike named like the request process holds the mark ($lookalike)" $? "$(cat "$stage/lookalike.out")"
harness_pids+=("$lookalike")

timed_session 20; check "a page is served within seconds" $?
served_by=$(holder)
[[ $served_by != "$lookalike" && -n $served_by ]] && alive "$served_by" && [[ $(cat "/proc/$served_by/comm") == Vaviravozor ]]
check "by a new request process that took the mark over ($served_by)" $?
alive "$lookalike"; check "the look-alike was not signalled" $?
timed_session 20; check "the next page is served too" $?

[ $fail = 0 ] && echo "look-alike mark test passed" || { echo "--- error.log"; tail -n 40 "$dest/logs/error.log"; }
exit $fail
