# Sourced by the signing test's parts: answer_windows CLASS ANSWER runs in the background until the
# test ends and, for every window of that class shown on the test user's display, activates it, waits
# until it takes input and runs the function ANSWER with the window's id, which acts as the user (types,
# presses keys).
in_session() { as_user_clean "${session[@]}" "$@"; }
answer_windows() {
  local class=$1 answer=$2
  (
    while :; do
      window=$(in_session xdotool search --onlyvisible --classname "$class" 2>/dev/null | tail -n 1)
      if [ -n "$window" ]; then
        activate_for_input "$window"
        "$answer" "$window"
        # the window closes before the request goes on; a window still shown is the same one
        for _ in $(seq 50); do
          [ -z "$(in_session xdotool search --onlyvisible --classname "$class" 2>/dev/null)" ] && break
          sleep 0.1
        done
      fi
      sleep 0.1
    done
  ) &
  harness_pids+=($!)
}
