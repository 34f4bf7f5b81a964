# Sourced by the fuzz scripts: `. fuzz-build.sh NAME TARGET SECONDS`. Builds the libFuzzer target TARGET
# with clang-14 (AddressSanitizer and UndefinedBehaviorSanitizer on) into FUZZ_BUILD_DIR (build-fuzz-NAME),
# FUZZ_JOBS parallel jobs (default 2), and sets root, seconds, build, and seeds (emptied) and corpus (kept)
# folders named after NAME.
fuzz_name=$1 fuzz_target=$2 seconds=$3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz-$fuzz_name}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DORVEX_FUZZ=ON -DORVEX_SANITIZE=ON -DORVEX_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target "$fuzz_target" -j "${FUZZ_JOBS:-2}"

seeds=$build/$fuzz_name-fuzz-seeds
corpus=$build/$fuzz_name-fuzz-corpus
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus"
