#!/usr/bin/env bash
# Installs what is missing, builds the release preset and starts Sievomat on 127.0.0.1:8080
# with the default configuration and the log on this terminal. Extra arguments go to sievomat.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target sievomat
exec build/release/bin/sievomat --log "$@"
