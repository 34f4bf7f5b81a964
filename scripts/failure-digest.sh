#!/usr/bin/env bash
# After a ctest run with failures: a few lines per failed test that say what failed, printed last so
# that they stay in view when a long log is cut in the middle. For a test that was killed or aborted,
# the case it was in and its last words.
# Usage: scripts/failure-digest.sh BUILD_DIR
set -uo pipefail
build=$1
log=$build/Testing/Temporary/LastTest.log
failed=$build/Testing/Temporary/LastTestsFailed.log
[ -s "$failed" ] && [ -f "$log" ] || exit 0
echo "What failed:"
cut -d: -f2- "$failed" | while IFS= read -r name; do
  echo "== $name"
  awk -v name="$name" '
    $0 ~ "^[0-9]+/[0-9]+ Test: " && substr($0, index($0, ": ") + 2) == name { found = 1; next }
    found && /^Output:$/ { found = 0; skip = 1; next }
    skip { skip = 0; inside = 1; n = 0; next }
    inside && /^<end of output>/ { inside = 0 }
    inside {
      tail[n++ % 4] = $0
      if ($0 ~ /^\[ RUN      \]/) running = $0
      else if ($0 ~ /^\[       OK \]|^\[  FAILED  \]/) running = ""
      if ($0 ~ /^FAIL |^\[  FAILED  \]|[Ff]ailure$|terminate called|what\(\):|Assertion|Sanitizer|^Expected|Which is:|Actual:|^Value of/ && shown < 20) {
        print "   " $0; shown++
      }
    }
    END {
      if (running != "") print "   still running: " running
      for (i = (n > 4 ? n - 4 : 0); i < n; i++) print "   last: " tail[i % 4]
    }' "$log"
done
