#!/usr/bin/env bash
# Installs what is missing, builds, and starts the player: with the demo broadcaster on loopback
# while no real radio server is configured (see tools/demo.js and the README).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
exec node tools/demo.js "$@"
