#!/usr/bin/env bash
# Installs the Debian packages of one set of tools/packages.txt that are not
# installed yet. Each set includes others: test holds build and server, ci
# holds everything but bench: the peers that bench/side_by_side.sh measures
# and the tools of bench/program_run.sh and bench/png_instructions.sh.
# Needs root (or sudo) only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

set_name=${1:-}
case "$set_name" in
  build) wanted="build" ;;
  server) wanted="build server" ;;
  test) wanted="build server test" ;;
  ci) wanted="build server test ci" ;;
  bench) wanted="build bench" ;;
  *) echo "usage: $0 build|server|test|ci|bench" >&2; exit 2 ;;
esac

packages=()
while read -r package needed_by _; do
  case "$package" in '' | '#'*) continue ;; esac
  for w in $wanted; do
    [ "$needed_by" = "$w" ] && packages+=("$package")
  done
done <tools/packages.txt

# A package counts as installed also when an installed one provides it (as
# a Node.js build that carries its own npm provides npm).
provided=$(dpkg-query -W -f='${db:Status-Status} ${Provides}\n' 2>/dev/null | sed -n 's/^installed //p' |
  tr ',' '\n' | sed 's/ *(.*//; s/^ *//')
missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || grep -qxF "$package" <<<"$provided" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-packages: the $set_name set is installed"
  exit 0
fi

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
export DEBIAN_FRONTEND=noninteractive
echo "install-packages: installing ${missing[*]}"
# The package lists of a fresh machine may be missing or stale: update and
# try again when the first attempt fails.
if ! as_root apt-get install -y --no-install-recommends "${missing[@]}"; then
  as_root apt-get update
  as_root apt-get install -y --no-install-recommends "${missing[@]}"
fi
