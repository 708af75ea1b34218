#!/usr/bin/env bash
# Installs what a build needs and is missing: Debian packages, then the pinned
# tree-sitter sources from the npm registry, then the real-code test corpus.
# Safe to run again: it only acts on gaps.
#
#   scripts/setup.sh            everything `make test` needs
#   scripts/setup.sh --module   only what building the module needs (`make demo`):
#                               the test corpus is left out
set -euo pipefail
cd "$(dirname "$0")/.."

module_only=0
case "${1:-}" in
  --module) module_only=1 ;;
  "") ;;
  *) echo "usage: scripts/setup.sh [--module]" >&2; exit 2 ;;
esac

packages=(cmake ninja-build g++ make pkg-config ccache lld nodejs npm
  libfmt-dev libtbb-dev liblz4-dev libxxhash-dev nlohmann-json3-dev
  libtomlplusplus-dev libxml2-dev googletest libgtest-dev libgmock-dev libbenchmark-dev git python3-pytest)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # a tool present on PATH from elsewhere (node from nvm, say) counts as present
    case "$p" in
      nodejs) command -v node >/dev/null && continue ;;
      npm) command -v npm >/dev/null && continue ;;
      cmake) command -v cmake >/dev/null && continue ;;
      g++) command -v g++ >/dev/null && continue ;;
      git) command -v git >/dev/null && continue ;;
    esac
    missing+=("$p")
  fi
done
# The module builds against the headers of the python3 that runs it.
if ! python3 -c 'import sysconfig, os, sys; sys.exit(0 if os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")) else 1)' 2>/dev/null; then
  missing+=(python3-dev)
fi
if ((${#missing[@]})); then
  echo "[setup] installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when an installed tree does not match its lock file: the grammar
# sources here, the real-code test corpus (tests/corpus, never committed) there.
npm_ci_if_stale() {
  local dir=$1
  local stamp=$dir/node_modules/.vesk-lock-stamp
  local want
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "[setup] npm ci --ignore-scripts in $dir"
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
    echo "$want" > "$stamp"
  fi
}
npm_ci_if_stale .
if [ "$module_only" -eq 1 ]; then
  exit 0
fi
npm_ci_if_stale tests/corpus

# Real-code corpus packages from Debian, pinned by version: downloaded (never
# installed) and unpacked under tests/corpus/debian/<name>; a stamp holding the
# version makes a re-run skip a package that is already there.
debian_corpus=(
  golang-github-gin-gonic-gin-dev=1.8.1-1
  golang-github-spf13-cobra-dev=1.6.1-1
  python3-flask=2.2.2-3
  python3-django=3:3.2.25-0+deb12u7
  python3-fastapi=0.92.0-1
  openjdk-17-source=17.0.21.1+2-1~deb12u1
  golang-google-grpc-dev=1.33.3-2
  php-laravel-framework=8.83.26+dfsg-2
  php-illuminate-database=8.83.26+dfsg-2
  php-illuminate-routing=8.83.26+dfsg-2
  php-illuminate-http=8.83.26+dfsg-2
  php-illuminate-notifications=8.83.26+dfsg-2
  php-symfony-routing=5.4.53+dfsg-0+deb12u1
  ruby-sinatra=3.0.5-3+deb12u1
  ruby-activerecord=2:6.1.7.10+dfsg-1~deb12u4
  ruby-actionmailbox=2:6.1.7.10+dfsg-1~deb12u4
  python3-celery=5.2.6-5
  python3-apscheduler=3.9.1-2
  golang-github-getkin-kin-openapi-dev=0.110.0-1
  librust-clap-dev=4.0.32-1
  librust-reqwest-dev=0.11.13-1
  libclj-http-clojure=2.3.0-1.1
  libcompojure-clojure=1.6.0-1.1
  python3-avro=1.11.1+dfsg-2
  openapi-specification=3.1.0-1
  php-illuminate-console=8.83.26+dfsg-2
  ruby-thor=1.2.1-2
  gtk-sharp3-examples=2.99.3-4.1
)
apt_lists_fresh=0
# Clojure libraries ship their sources inside jars: the .clj, .cljs and .cljc
# entries are copied out under <dest>/src/<jar name>/, refusing absolute names
# and ".." components.
unpack_clojure_sources() {
  local dest=$1
  python3 - "$dest" <<'PY'
import pathlib, sys, zipfile
dest = pathlib.Path(sys.argv[1])
for jar in sorted(dest.rglob("*.jar")):
    if jar.is_symlink():
        continue
    out = dest / "src" / jar.stem
    with zipfile.ZipFile(jar) as z:
        for info in z.infolist():
            name = info.filename
            parts = pathlib.PurePosixPath(name).parts
            if info.is_dir() or not name.endswith((".clj", ".cljs", ".cljc")):
                continue
            if name.startswith("/") or ".." in parts:
                continue
            target = out.joinpath(*parts)
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(z.read(info))
PY
}
fetch_debian_corpus() {
  local spec=$1
  local name=${spec%%=*} version=${spec#*=}
  local dest=tests/corpus/debian/$name
  local stamp=$dest/.vesk-version
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
    return 0
  fi
  echo "[setup] corpus package $spec"
  local tmp
  tmp=$(mktemp -d)
  if ! (cd "$tmp" && apt-get download -qq "$spec" 2>/dev/null); then
    # a fresh machine may have no package lists yet
    if [ "$apt_lists_fresh" -eq 0 ]; then
      local sudo=""
      [ "$(id -u)" -eq 0 ] || sudo="sudo"
      $sudo apt-get update -qq
      apt_lists_fresh=1
    fi
    if ! (cd "$tmp" && apt-get download -qq "$spec"); then
      # Debian serves only the newest point release of a package: when a pinned
      # version is withdrawn the smoke tests over it are skipped, saying so,
      # instead of failing every build until the pin is moved.
      echo "[setup] WARNING: $spec is no longer served; its smoke tests will be skipped" >&2
      touch "$dest.unavailable"
      rm -rf "$tmp"
      return 0
    fi
  fi
  rm -f "$dest.unavailable"
  rm -rf "$dest"
  mkdir -p "$dest"
  dpkg-deb -x "$tmp"/*.deb "$dest"
  case $name in
    *-clojure) unpack_clojure_sources "$dest" ;;
  esac
  echo "$version" > "$stamp"
  rm -rf "$tmp"
}
for spec in "${debian_corpus[@]}"; do
  fetch_debian_corpus "$spec"
done
