#!/usr/bin/env bash
# Installs whatever of the build, run and test packages is missing (Debian 12), and the npm
# packages of the page tests. Safe to run again: it does nothing when all is there.
# Only the Debian packages need root (sudo); `--system` installs those alone (CI, as root).
set -euo pipefail
cd "$(dirname "$0")/.."

want=$(grep -v '^\s*#' tools/debian-packages.txt | tr -s ' \n' ' ')
missing=()
for p in $want; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "[deps] installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
command -v npm >/dev/null || { $SUDO apt-get install -y -qq npm >/dev/null; }
[ "${1:-}" = "--system" ] && exit 0
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
