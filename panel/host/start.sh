#!/bin/sh
# Starts the local server of the installation folder this script lies in (its launcher chooses the
# port and starts nginx with the folder as its prefix). Exit status 0: the server started.
dir=$(cd "$(dirname "$0")" && pwd) || exit 1
exec "$dir/ORVEXSignerHost"
