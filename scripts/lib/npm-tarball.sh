# Sourced by the fetch scripts. npm_tarball PACKAGE@VERSION TARNAME SHA256 prints the path of
# the package's tarball in the user's cache, fetching it with `npm pack` (no install scripts)
# when it is not there. The build compiles or runs what it unpacks, so the tarball must be
# exactly the published one: its SHA-256 is pinned (taken when it matched the registry's own
# integrity value), and a cached file that differs is removed.
npm_tarball() {
  local package="$1" tarname="$2" sha256="$3"
  local cache="${XDG_CACHE_HOME:-$HOME/.cache}/tessaline-quillmere"
  local tarball="$cache/$tarname"
  mkdir -p "$cache"
  if [ ! -s "$tarball" ]; then
    echo "Fetching $package ..." >&2
    local work
    work="$(mktemp -d)"
    (cd "$work" && npm pack --silent --ignore-scripts "$package" >/dev/null)
    mv "$work/$tarname" "$tarball"
    rm -rf "$work"
  fi
  if ! echo "$sha256  $tarball" | sha256sum --check --status; then
    rm -f "$tarball"
    echo "$tarname does not match its pinned checksum; removed it, run again to fetch it anew" >&2
    return 1
  fi
  echo "$tarball"
}
