#!/usr/bin/env bash
# Installs, builds and starts the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
echo "Starting Tessaline-Quillmere ..."
exec "$root/build/src/TessalineQuillmere" "$@"
