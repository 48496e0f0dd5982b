#!/usr/bin/env bash
# Installs, builds and starts the program against a local demo web site.
#
# There is no maker's web site to reach, so this serves one on 127.0.0.1 (tools/local-site)
# with the version manifest, the notices, the changelog page and the tiny random test model
# (tools/tiny-gguf, sealed by tools/model-pack). The program runs with a private home under
# build/demo/, so neither its settings nor its data folder touch yours; the site stops when
# the program exits. Arguments go to the program unchanged.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: Tessaline-Quillmere is a desktop program and needs one." >&2
  echo "Run this from a desktop session (or under xvfb-run); scripts/test.sh runs the tests headless." >&2
  exit 1
fi

"$root/scripts/build.sh"

build="$root/build"
site_tool="$build/tools/local-site/tq-local-site"
model="$build/models/tiny-llama.tqm"
key_file="$build/models/tiny-llama.key"
for needed in "$site_tool" "$model" "$key_file" "$build/src/TessalineQuillmere"; do
  if [ ! -e "$needed" ]; then
    echo "Missing $needed: the build must include the tests and tools (TQ_BUILD_TESTS=ON)." >&2
    exit 1
  fi
done

demo="$build/demo"
site="$demo/site"
home="$demo/home"
config="$demo/config"
mkdir -p "$site" "$home" "$config/TessalineQuillmere"
# Every start downloads the demo model afresh, so the whole start-up road shows each time.
rm -rf "$home/.Tessaline-Quillmere"

cp "$root/tools/local-site/site/notices.json" "$root/tools/local-site/site/changelog.html" "$site/"
cp "$model" "$site/model.lmke"
md5="$(md5sum "$site/model.lmke" | cut -d' ' -f1)"

# The site's first free port from 8443 on; it prints its CA file once it listens.
site_log="$demo/site.log"
site_pid=""
stop_site() { [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null; true; }
trap stop_site EXIT
for port in $(seq 8443 8462); do
  cat > "$site/version.json" <<EOF
{
  "version": "1.0",
  "desc": "Local demo site",
  "history": [
    { "version": "1.0", "data": "model.lmke", "dataurl": "https://127.0.0.1:$port/model.lmke", "md5": "$md5" }
  ]
}
EOF
  "$site_tool" "$site" "$port" > "$site_log" 2>&1 &
  site_pid=$!
  for _ in $(seq 50); do
    grep -q '^CA file: ' "$site_log" && break
    kill -0 "$site_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^CA file: ' "$site_log" && break
  stop_site
  site_pid=""
done
if [ -z "$site_pid" ]; then
  echo "The local demo site could not start:" >&2
  cat "$site_log" >&2
  exit 1
fi
ca_file="$(sed -n 's/^CA file: //p' "$site_log")"

# The demo model's key, in the private settings file the program reads its key from.
printf '[Model]\nKey=%s\n' "$(head -n 1 "$key_file")" > "$config/TessalineQuillmere/TessalineQuillmere.conf"

# The X server's cookie stays where it is when HOME moves.
if [ -z "${XAUTHORITY:-}" ] && [ -f "${HOME:-}/.Xauthority" ]; then
  export XAUTHORITY="$HOME/.Xauthority"
fi

echo "Starting Tessaline-Quillmere against the demo site https://127.0.0.1:$port ..."
echo "Its log: $home/.local/share/.TessalineQuillmere/log.txt"
status=0
HOME="$home" XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  TQ_SITE_URL="https://127.0.0.1:$port" TQ_SITE_CA_FILE="$ca_file" \
  "$build/src/TessalineQuillmere" "$@" || status=$?
exit "$status"
