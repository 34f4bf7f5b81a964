#!/usr/bin/env bash
# The request process is linked without -rdynamic: its dynamic symbol table offers none of the
# system's own functions (only the C++ library's template instances and the C library's data), so
# the crypto code it carries never takes the place of a same-named function in a library it loads.
# Usage: no_exported_symbols_test.sh PROGRAM
set -uo pipefail
exported=$(nm -D --defined-only -C "$1" | awk '{$1=$2=""; print substr($0,3)}' |
  grep -v -E '^(std::|__gnu_cxx::|operator (new|delete)|_IO_stdin_used|__libc_single_threaded)')
if [ -n "$exported" ]; then
  echo "FAIL $1 exports:"; echo "$exported"; exit 1
fi
count=$(nm --defined-only "$1" | grep -c -i ' t ')
[ "$count" -gt 100 ] || { echo "FAIL the check saw no functions at all ($count)"; exit 1; }
echo "ok   no function of the system is exported ($count functions inside)"
