#!/bin/sh
# Stops the local server of the installation folder this script lies in. A pid file left behind by
# a server that ended may name any other process by now, so the server is told to stop only when
# the pid file names a running "ORVEXSignerHost" process of this user; otherwise there is nothing
# to stop and the script succeeds.
dir=$(cd "$(dirname "$0")" && pwd) || exit 1
# (read only as a regular file, bounded and without waiting: a link or a FIFO in its place names nothing)
pidfile="$dir/nginx.pid"
[ -f "$pidfile" ] && [ ! -L "$pidfile" ] || exit 0
pid=$(dd if="$pidfile" bs=32 count=1 iflag=nofollow,nonblock 2>/dev/null) || exit 0
case $pid in
  '' | *[!0-9]*) exit 0 ;;
esac
[ "$(cat "/proc/$pid/comm" 2>/dev/null)" = ORVEXSignerHost ] || exit 0
[ "$(stat -c %u "/proc/$pid" 2>/dev/null)" = "$(id -u)" ] || exit 0
exec "$dir/ORVEXSignerHost" -s stop
