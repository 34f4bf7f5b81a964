#!/usr/bin/env bash
# Installs what is missing, builds, and starts the service.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
BUILD_DIR=build-release ./scripts/build.sh
echo "Built into build-release/:"
for f in api/libORVEXSigner.so vaviravozor/Vaviravozor panel/QSHControlPanel module/libpkcs11-didavo.so; do
  [ -e "build-release/$f" ] && echo "  build-release/$f"
done
echo "The local HTTPS server and the request path are not part of this version yet: nothing to start."
