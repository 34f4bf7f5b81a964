# Sourced by the end-to-end scripts: installs the built system for the unprivileged test user,
# starts its local server as that user and cleans everything up on exit.
# Before sourcing: src, build; optionally
#   harness_panel=no           the control panel is neither staged nor required,
#   harness_session=(NAME=VALUE ...)  the test user's desktop session: the installation runs with these
#                              variables only (and PATH); the server starts with none of them,
#   harness_before_install()   a function run once the staging copy is made (e.g. to hold ports).
# After: user, home, dest, app, host, port, url, stage, fail, start_output (what the launcher said),
# harness_pids (processes to end at exit), as_user, as_user_clean (as the test user with PATH and the
# given variables only), live_pids, alive, check, curl_as, call, body, status, and the EXIT trap (harness_cleanup).
# ORVEX_TEST_USER names another test user, ORVEX_E2E_CORE a stand-in core library, ORVEX_E2E_MODULE
# the PKCS#11 module installed beside the core (the system's own module, for tests that use a token).
user=${ORVEX_TEST_USER:-orvextest}
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root to act as the test user $user"; exit 77
fi
"$src/scripts/setup-test-user.sh"
home=$(getent passwd "$user" | cut -d: -f6)
dest="$home/Library/Application Support/ORVEX/ORVEX Darezu Host"
app="$home/Applications/ORVEX Darezu.app"
host=$(sed -n 's/^ORVEX_HOST_NAME:[A-Z]*=//p' "$build/CMakeCache.txt"); host=${host:-orvex-signer.localhost}
stage=$(mktemp -d)
fail=0
harness_pids=()
as_user() { runuser -u "$user" -- "$@"; }
# the test user's living processes of that exact name: a killed process may stay a zombie for a
# while until it is reaped, and must not be taken for a running one
live_pids() { ps -u "$user" -o pid=,stat=,comm= | awk -v n="$1" '$3 == n && $2 !~ /^Z/ {print $1}'; }
alive() { local st; st=$(ps -o stat= -p "$1" 2>/dev/null); [[ -n $st && $st != Z* ]]; }
# the property file with its keys and lock files: a keys file left behind would be read with the
# next test's new property file
had_properties=()
for name in .orvexsigner .orvexsigner.keys .orvexsigner.lock; do [ -e "$home/$name" ] && had_properties+=("$name"); done
had_library=no; [ -e "$home/Library" ] && had_library=yes
had_applications=no; [ -e "$home/Applications" ] && had_applications=yes

harness_cleanup() {
  [ -f "$dest/nginx.pid" ] && as_user "$dest/ORVEXSignerHost" -s stop 2>/dev/null
  # e.g. held ports are free again before the next test that needs them starts
  for pid in "${harness_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  pkill -KILL -u "$user" -x Vaviravozor 2>/dev/null
  pkill -KILL -u "$user" -x ORVEXSignerHost 2>/dev/null
  pkill -KILL -u "$user" -x QSHControlPanel 2>/dev/null
  rm -rf "$dest" "$app" "$stage"
  [ $had_library = no ] && rm -rf "$home/Library"
  [ $had_applications = no ] && rm -rf "$home/Applications"
  for name in .orvexsigner .orvexsigner.keys .orvexsigner.lock; do
    [[ " ${had_properties[*]} " == *" $name "* ]] || rm -f "$home/$name"
  done
  for id in $(ipcs -q | awk -v u="$user" '$3 == u {print $2}'); do ipcrm -q "$id"; done
}
trap harness_cleanup EXIT
check() {  # check NAME STATUS [DETAIL]
  if [ "$2" = 0 ]; then echo "ok   $1"; else echo "FAIL $1 ${3:-}"; fail=1; fi
}

# the test user reads the built files from a staging copy (the build folder may be private)
mkdir -p "$stage/scripts" "$stage/vaviravozor/nginx/conf" "$stage/vaviravozor/nginx/host" \
  "$stage/build/vaviravozor/server" "$stage/build/api" "$stage/build/panel" "$stage/build/dialogs/host"
cp "$src/scripts/install-system.sh" "$stage/scripts/"
cp "$src/vaviravozor/nginx/conf/nginx.conf" "$stage/vaviravozor/nginx/conf/"
cp "$src/vaviravozor/nginx/host/"* "$stage/vaviravozor/nginx/host/"
mkdir -p "$stage/panel/host" "$stage/panel/resources" "$stage/base/system/data"
cp "$src/panel/host/"*.sh "$stage/panel/host/"
cp "$src/panel/resources/QSHControlPanel.json" "$stage/panel/resources/"
cp "$src/base/system/data/icon.png" "$stage/base/system/data/"
cp "$build/CMakeCache.txt" "$stage/build/"
cp "$build/vaviravozor/server/"*.so "$stage/build/vaviravozor/server/"
cp "$build/vaviravozor/Vaviravozor" "$stage/build/vaviravozor/"
cp "${ORVEX_E2E_CORE:-$build/api/libORVEXSigner.so}" "$stage/build/api/libORVEXSigner.so"
[ "${harness_panel:-yes}" = no ] || cp "$build/panel/QSHControlPanel" "$stage/build/panel/"
if [ -n "${ORVEX_E2E_MODULE:-}" ]; then
  mkdir -p "$stage/build/module"
  cp "$ORVEX_E2E_MODULE" "$stage/build/module/libpkcs11-didavo.so"
fi
[ ! -f "$build/dialogs/host/ORVEXDialogHost" ] || cp "$build/dialogs/host/ORVEXDialogHost" "$stage/build/dialogs/host/"
chmod -R a+rX "$stage"
if declare -F harness_before_install >/dev/null; then harness_before_install; fi

# The test user's programs get no variable of the test's own environment: a display or language
# there would reach the server's configuration.
user_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
as_user_clean() { as_user env -i PATH="$user_path" "$@"; }
# the tests' builds pin the test code-signing certificate
if ! as_user_clean ${harness_session[@]+"${harness_session[@]}"} \
     "$stage/scripts/install-system.sh" --test-installation "$stage/build" >/dev/null; then
  echo "FAIL installation"; exit 1
fi
if [ "${harness_panel:-yes}" != no ] && [ ! -x "$app/Contents/MacOS/QSHControlPanel" ]; then
  echo "FAIL the control panel was not installed"; exit 1
fi
if ! start_output=$(as_user_clean "$dest/ORVEXSignerHost" 2>&1); then
  printf '%s\n' "$start_output"; cat "$dest/logs/error.log"; echo "FAIL server start"; exit 1
fi
port=$(sed -n 's/.*listen 127\.0\.0\.1:\([0-9]\{4\}\).*/\1/p' "$dest/conf/nginx.conf")
for _ in $(seq 50); do
  ss -ltnH "sport = :$port" | grep -q . && break; sleep 0.1
done
url="https://$host:$port"
curl_as() {  # curl_as USER ARGS...: prints the body, then the status on a line of its own
  local who=$1; shift
  runuser -u "$who" -- curl -s --max-time 30 --cacert "$dest/conf/ca.crt" --resolve "$host:$port:127.0.0.1" \
    -w '\n%{http_code}' "$@"
}
call() { curl_as "$user" "$@"; }
body() { sed '$d' <<<"$1"; }
status() { tail -n 1 <<<"$1"; }
