# Sourced by the sanitizer stages (test-sanitizers.sh, test-tsan.sh): configures $BUILD_DIR with the
# given CMake options and builds only the targets the selected tests run (their executables and every
# file their commands name), with their dependencies; the rest of the system is left out.
# usage: sanitizer_build "CMAKE-OPTIONS" WHAT CTEST-SELECTION...   (e.g. "-DORVEX_TSAN=ON" ThreadSanitizer -R REGEX)
sanitizer_build() {
  local options=$1 what=$2
  shift 2
  # The file API reply names every target with the files it builds.
  mkdir -p "$BUILD_DIR/.cmake/api/v1/query"
  touch "$BUILD_DIR/.cmake/api/v1/query/codemodel-v2"
  # shellcheck disable=SC2086 # the options are words
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $options \
    -DORVEX_BENCHMARKS=OFF -DORVEX_TEST_CODESIGN_CERT=ON ${CMAKE_ARGS:-} >/dev/null
  local targets
  mapfile -t targets < <(ctest --test-dir "$BUILD_DIR" "$@" --show-only=json-v1 |
    python3 "$(pwd)/scripts/sanitizer-targets.py" "$BUILD_DIR")
  if [ ${#targets[@]} -eq 0 ]; then
    echo "no test selected by $*" >&2
    exit 1
  fi
  echo "building ${#targets[@]} targets with $what"
  cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}" --target "${targets[@]}"
}
