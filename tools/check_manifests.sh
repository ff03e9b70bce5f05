#!/usr/bin/env bash
# The Kubernetes manifests against the API's schemas (the npm package
# kubernetes-models, misspelt field names caught too) and against what
# they promise (tools/manifests/policy.mjs). Each check is also shown a
# manifest with a fault planted, which it must refuse.
# Needs node and npm (tools/packages.txt, set ci) and the npm registry.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "check_manifests: FAILED: $*" >&2; exit 1; }
# The packages of the lock file, installed again only when it changed.
if ! cmp -s tools/manifests/package-lock.json tools/manifests/node_modules/.installed-lock.json; then
  (cd tools/manifests && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp tools/manifests/package-lock.json tools/manifests/node_modules/.installed-lock.json
fi
manifests=(deploy/kubernetes/*.yaml)
node tools/manifests/check_manifests.mjs "${manifests[@]}"
version=$(sed -n 's/^#define VISAGEN_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' include/visagen/version.hpp | paste -sd.)
node tools/manifests/policy.mjs "$version" "${manifests[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# refused CHECK SED-EXPRESSION: the Deployment with the fault must fail CHECK.
refused() {
  local check=$1 expression=$2
  sed -e "$expression" deploy/kubernetes/deployment.yaml >"$work/planted.yaml"
  cmp -s deploy/kubernetes/deployment.yaml "$work/planted.yaml" && fail "planting '$expression' changed nothing"
  if [ "$check" = schema ]; then
    node tools/manifests/check_manifests.mjs "$work/planted.yaml" >/dev/null 2>"$work/said" && fail "'$expression' passed"
  else
    node tools/manifests/policy.mjs "$version" "$work/planted.yaml" >/dev/null 2>"$work/said" && fail "'$expression' passed"
  fi
  echo "refused, as it should be: $expression: $(head -1 "$work/said")"
}
refused schema 's/containerPort:/contanerPort:/'
refused schema 's/readinessProbe:/readinesProbe:/'
refused schema 's/replicas: 3/replicas: "3"/'
refused schema 's/value: "2"$/value: 2/'
refused policy '/type: RuntimeDefault/d; /seccompProfile:/d'
refused policy 's/timeoutSeconds: 3/timeoutSeconds: 1/'
refused policy 's/terminationGracePeriodSeconds: 45/terminationGracePeriodSeconds: 30/'
refused policy 's/image: visagen-server:.*/image: visagen-server:latest/'
echo "check_manifests: all checks passed"
