#!/bin/sh
# Run when the system is uninstalled, to undo proxy settings made for the local server. The system
# changes no proxy setting on this platform, so there is nothing to undo.
exit 0
