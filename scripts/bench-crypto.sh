#!/usr/bin/env bash
# Throughput of the PKCS#11 module's crypto library (crypto_bench) beside OpenSSL's GOST engine
# (openssl speed -evp) on 16 KiB buffers. Each pair is measured in turn, ours then the engine's,
# and the whole list is run ROUNDS times, so that a change in the machine's load falls on both
# sides alike. Prints the median of each side in MB/s (10^6 bytes per second of CPU time) and
# their ratio, as a markdown table, with the load average before and after.
# Not a test. Usage (after a build): scripts/bench-crypto.sh [BUILD_DIR] [SECONDS] [ROUNDS] [LABELS]
# where LABELS, an extended regular expression, keeps only the rows whose label it matches.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
seconds=${2:-1}
rounds=${3:-3}
labels=${4:-.}
bench=$build/module/crypto/bench/crypto_bench
[ -x "$bench" ] || { echo "bench-crypto: $bench is missing (build with -DORVEX_BENCHMARKS=ON)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "bench-crypto: openssl is missing" >&2; exit 1; }
# Loads the GOST engine for every algorithm (package libengine-gost-openssl).
export OPENSSL_CONF=$src/module/crypto/cipher/tests/openssl-gost.cnf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# label | crypto_bench benchmark | engine side: "speed <openssl speed arguments>", "mac <dgst
# -mac name>" (the engine's MACs need a key, which openssl speed cannot give) or "-" (none)
pairs=(
  "Streebog-256|BM_Streebog256/16384|speed -evp md_gost12_256"
  "Streebog-512|BM_Streebog512/16384|speed -evp md_gost12_512"
  "GOST R 34.11-94|BM_Gost3411_94/16384|speed -evp md_gost94"
  "GOST 28147-89 counter mode|BM_Gost28147_CTR/16384|speed -evp gost89-cnt"
  "GOST 28147-89 MAC|BM_Gost28147_MAC/16384|mac gost-mac"
  "Kuznyechik ECB|BM_Kuznyechik_ECB|speed -evp kuznyechik-ecb"
  "Kuznyechik CTR|BM_Kuznyechik_CTR|speed -evp kuznyechik-ctr"
  "Kuznyechik CBC encryption|BM_Kuznyechik_CBC|speed -evp kuznyechik-cbc"
  "Kuznyechik CBC decryption|BM_Kuznyechik_CBC_Decrypt|speed -decrypt -evp kuznyechik-cbc"
  "Kuznyechik CFB decryption|BM_Kuznyechik_CFB_Decrypt|speed -decrypt -evp kuznyechik-cfb"
  "Magma ECB|BM_Magma_ECB|-"
  "Magma CTR|BM_Magma_CTR|speed -evp magma-ctr"
  "Magma CBC encryption|BM_Magma_CBC|speed -evp magma-cbc"
  "Magma CBC decryption|BM_Magma_CBC_Decrypt|speed -decrypt -evp magma-cbc"
)
for i in "${!pairs[@]}"; do
  [[ ${pairs[$i]%%|*} =~ $labels ]] || unset 'pairs[i]'
done

# Bytes per second of CPU time of one crypto_bench benchmark.
ours() {
  "$bench" --benchmark_filter="^$1\$" --benchmark_min_time="$seconds" --benchmark_format=json 2>/dev/null |
    sed -n 's/.*"bytes_per_second": *\([0-9.eE+-]*\).*/\1/p' | head -n 1
}

# Bytes per second of the engine: openssl speed's machine-readable line "+F:n:name:rate"
# (CPU time), or for a MAC the CPU time of openssl dgst over a file of 64 MiB per second asked.
engine() {
  local kind=$1; shift
  case $kind in
    speed)
      openssl speed -mr "$@" -bytes 16384 -seconds "$seconds" 2>/dev/null | awk -F: '/^\+F:/ { print $NF; exit }' ;;
    mac)
      local data=$work/mac-data size=$((64 * 1048576 * seconds))
      [ -s "$data" ] || head -c "$size" /dev/zero >"$data"
      local TIMEFORMAT='%U %S' cpu
      cpu=$( { time openssl dgst -mac "$1" -macopt hexkey:"$(printf '%064d' 7)" "$data" >/dev/null 2>&1; } 2>&1 )
      awk -v size="$size" -v cpu="$cpu" 'BEGIN { split(cpu, t, " "); s = t[1] + t[2]; if (s > 0) printf "%.0f\n", size / s }' ;;
  esac
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq "$rounds"); do
  for i in "${!pairs[@]}"; do
    IFS='|' read -r label name theirs <<<"${pairs[$i]}"
    ours "$name" >>"$work/ours.$i"
    if [ "$theirs" != "-" ]; then
      # shellcheck disable=SC2086 # the engine's arguments are split on purpose
      engine $theirs >>"$work/engine.$i"
    fi
  done
  echo "bench-crypto: round $round of $rounds done (load $(cut -d' ' -f1 /proc/loadavg))" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "| 16 KiB buffers, medians of $rounds alternating rounds | ours MB/s | GOST engine MB/s | ratio |"
echo "|---|---|---|---|"
for i in "${!pairs[@]}"; do
  IFS='|' read -r label name theirs <<<"${pairs[$i]}"
  our=$(median <"$work/ours.$i")
  their=
  if [ -s "$work/engine.$i" ]; then their=$(median <"$work/engine.$i"); fi
  awk -v l="$label" -v o="$our" -v t="$their" 'BEGIN {
    if (t == "" || t == 0) printf "| %s | %.0f | - | - |\n", l, o / 1e6
    else printf "| %s | %.0f | %.0f | %.2fx |\n", l, o / 1e6, t / 1e6, o / t }'
done
echo
echo "Load average (1, 5, 15 min): $load_before before, $load_after after; $(nproc) CPUs."
