#!/usr/bin/env bash
# Fetches the published diff-match-patch library (npm, 1.0.5) into third_party/diff-match-patch.
# Our tests and benchmarks run it under node as the reference for our own diff layer.
# No npm install scripts run; the package is plain JavaScript.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
dest="$root/third_party/diff-match-patch"
package="diff-match-patch@1.0.5"

if [ -f "$dest/index.js" ] && grep -q '"version": "1.0.5"' "$dest/package.json" 2>/dev/null; then
  exit 0
fi

. "$root/scripts/lib/npm-tarball.sh"
tarball="$(npm_tarball "$package" diff-match-patch-1.0.5.tgz \
  ea56d44af647249ce8c1120464f48f66bbb206820e06903d915b3bfb29bc65ab)"

unpack="$(mktemp -d)"
trap 'rm -rf "$unpack"' EXIT
tar -xzf "$tarball" -C "$unpack"
grep -q '"version": "1.0.5"' "$unpack/package/package.json" || {
  echo "The package is not diff-match-patch 1.0.5" >&2
  exit 1
}

rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
mv "$unpack/package" "$dest"
echo "diff-match-patch 1.0.5 is in $dest"
