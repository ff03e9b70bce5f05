#!/usr/bin/env bash
# Writes tests/data/reference.txt anew from the dev build and says what
# changed. Every changed line is a picture that changes for the library's
# users: commit a new reference only on purpose, with the reason in the
# commit message.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset dev >/dev/null
cmake --build --preset dev --target visagen_reference >/dev/null
reference=tests/data/reference.txt
mkdir -p tests/data
before=$(mktemp)
trap 'rm -f "$before"' EXIT
[ -f "$reference" ] && cp "$reference" "$before"
build/dev/bin/visagen_reference >"$reference"

cases=$(grep -vc '^#' "$reference")
changed=$(diff <(grep -v '^#' "$before") <(grep -v '^#' "$reference") | grep -c '^>' || true)
removed=$(diff <(grep -v '^#' "$before") <(grep -v '^#' "$reference") | grep -c '^<' || true)
echo "update_reference: $cases cases; $changed lines new or changed, $removed lines gone"
if [ "$changed" -ne 0 ] || [ "$removed" -ne 0 ]; then
  echo "update_reference: each changed line is a CHANGED PICTURE for users of visagen." >&2
  echo "update_reference: commit it only on purpose, and give the reason in the commit message." >&2
  git --no-pager diff --stat -- "$reference" >&2 || true
fi
