#!/usr/bin/env bash
# The container image and the Kubernetes manifests, run: builds
# deploy/Dockerfile with podman (runc) from a base that mmdebstrap makes
# from Debian's packages (no image registry), runs the image read-only as
# a user without capabilities and holds its pictures against the
# program's, then plays deploy/kubernetes/deployment.yaml with
# `podman kube play` and asks that pod for a picture too.
#
# Needs root, podman, runc, catatonit and mmdebstrap (tools/packages.txt,
# set ci) and the test build (build/dev) for the program. Podman's
# complaints that it has no systemd to time health checks with go to a
# log: the checks here run the health check themselves.
# The base is kept in build/image/, so that a second run makes no new one.
# Every container runs without a network of its own but loopback: the
# pictures are asked for from inside its network namespace (nsenter), so
# that nothing is published on the machine's ports.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "check_image: FAILED: $*" >&2; exit 1; }
check() { printf '\n--- %s\n' "$*"; started=$SECONDS; }
took() { echo "($((SECONDS - started)) s)"; }

[ "$(id -u)" = 0 ] || fail "podman runs rootful here: run as root"
program=$PWD/build/dev/bin/visagen
[ -x "$program" ] || fail "$program is missing; run cmake --workflow --preset test"
version=$(sed -n 's/^#define VISAGEN_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' include/visagen/version.hpp | paste -sd.)
image=localhost/visagen-server:$version
work=$(mktemp -d)
containers=()
cleanup() {
  local c
  for c in "${containers[@]}"; do podman rm -f -t 0 "$c" >/dev/null 2>&1 || true; done
  [ -f "$work/play.yaml" ] && podman kube down "$work/play.yaml" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# podman's default limits of open files and processes are above what a
# process without CAP_SYS_RESOURCE (a container host's sandbox) may set;
# these fit the service (10,000 connections) and any host.
cat >"$work/containers.conf" <<'CONF'
[containers]
default_ulimits = ["nofile=16384:16384", "nproc=4096:4096"]
CONF
export CONTAINERS_CONF=$work/containers.conf

check "the base: Debian 12 with the server set of tools/packages.txt, made by mmdebstrap"
# The packages the image's build stage installs, so that it installs
# nothing and needs no network.
packages=$(awk '!/^#/ && ($2 == "build" || $2 == "server") { print $1 }' tools/packages.txt | sort | paste -sd,)
key=$(printf 'bookworm apt %s\n' "$packages" | sha256sum | cut -c1-16)
base=localhost/visagen-build-base:$key
tarball=build/image/base-$key.tar
if ! podman image exists "$base"; then
  if [ ! -f "$tarball" ]; then
    mkdir -p build/image
    rm -f build/image/base-*.tar
    # The clock of a build machine may be past the Release files' Valid-Until.
    mmdebstrap --variant=apt --format=tar --include="$packages" --aptopt='Acquire::Check-Valid-Until "false"' \
      --logfile "$work/mmdebstrap.log" bookworm "$tarball.part" </dev/null ||
      { tail -20 "$work/mmdebstrap.log" >&2; fail "mmdebstrap"; }
    mv "$tarball.part" "$tarball"
  fi
  podman import --quiet "$tarball" "$base" >/dev/null
  # Bases of other package lists are not used again.
  for other in $(podman images --format '{{.Repository}}:{{.Tag}}' localhost/visagen-build-base); do
    [ "$other" = "$base" ] || podman rmi "$other" >/dev/null 2>&1 || true
  done
fi
echo "$base: $(podman image inspect "$base" --format '{{.Size}}') bytes ($packages)"
took

check "the image: deploy/Dockerfile built on that base, without a network"
old=$(podman image inspect "$image" --format '{{.Id}}' 2>/dev/null || true)
podman build --quiet --layers=false --format docker --network none --build-arg BASE="$base" \
  -f deploy/Dockerfile -t "$image" . >"$work/build.log" 2>&1 || { tail -30 "$work/build.log" >&2; fail "podman build"; }
new=$(podman image inspect "$image" --format '{{.Id}}')
[ -z "$old" ] || [ "$old" = "$new" ] || podman rmi "$old" >/dev/null 2>&1 || true
config() { podman image inspect "$image" --format "$1"; }
size=$(config '{{.Size}}')
echo "$image: $size bytes, user $(config '{{.Config.User}}'), health check $(config '{{.Config.Healthcheck.Test}}')"
[ "$(config '{{.Config.User}}')" = 65534:65534 ] || fail "the image does not run as 65534:65534"
[ "$(config '{{len .RootFS.Layers}}')" = 1 ] || fail "the image has more than the program's layer"
[ "$size" -lt 10000000 ] || fail "the image holds more than the program"
config '{{.Config.Healthcheck.Test}}' | grep -q -- '-probe' || fail "no health check by -probe"
took

# Runs the image as it would run in production: read-only, a user that is
# not root, no capability, no privilege to gain, loopback only. Sets $name.
run_image() {
  name=visagen-check-$1-$$
  shift
  containers+=("$name")
  podman run -d --name "$name" --read-only --user 65534:65534 --cap-drop ALL --security-opt no-new-privileges \
    --network none "$@" "$image" >/dev/null 2>>"$work/podman.log" || { cat "$work/podman.log" >&2; fail "podman run"; }
}
# curl inside the network namespace of container $1.
curl_in() {
  local pid
  pid=$(podman inspect "$1" --format '{{.State.Pid}}')
  shift
  nsenter -t "$pid" -n curl "$@"
}
wait_healthy() {
  for _ in $(seq 50); do
    podman healthcheck run "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  podman logs "$1" >&2
  fail "$1: the image's health check did not pass"
}
# The SVG and the PNG of one value from container $1 on port $2, byte for
# byte the program's.
same_pictures() {
  curl_in "$1" -sf "http://127.0.0.1:$2/v1/image%40example.com.svg?size=120" | cmp - <("$program" -value image@example.com -size 120)
  curl_in "$1" -sf "http://127.0.0.1:$2/v1/image%40example.com.png?size=64" |
    cmp - <("$program" -value image@example.com -size 64 -format png)
}

check "the image, run read-only as 65534 without capabilities: the program's pictures, its health check"
run_image default
wait_healthy "$name"
same_pictures "$name" 8080
top=$(podman top "$name" user group capeff | tail -1 | xargs)
[ "$top" = "65534 65534 none" ] || fail "the service runs as: $top"
podman stop -t 10 "$name" >/dev/null 2>>"$work/podman.log"
[ "$(podman inspect "$name" --format '{{.State.ExitCode}}')" = 0 ] || fail "exit status after SIGTERM"
podman logs "$name" 2>&1 | grep -q stopped || fail "no stop reported"
echo "SVG and PNG as the program draws them; health check passed; ran as $top; exit 0 on SIGTERM"
# The health check follows the configured port.
run_image port -e VISAGEN_LISTEN=0.0.0.0:9090
wait_healthy "$name"
same_pictures "$name" 9090
echo "on VISAGEN_LISTEN=0.0.0.0:9090 the health check follows"
took

check "podman kube play deploy/kubernetes/deployment.yaml: one pod, a picture, torn down"
# One replica; no ports, which podman would publish on the machine's own
# (the probes then name the port by number).
sed -e 's/^  replicas: .*/  replicas: 1/' -e '/^          ports:$/,/^          env:$/{/^          env:$/!d}' \
  -e 's/port: http$/port: 8080/' -e "s#image: visagen-server:.*#image: $image#" \
  deploy/kubernetes/deployment.yaml >"$work/play.yaml"
podman kube play --network none "$work/play.yaml" >"$work/play.log" 2>&1 || { cat "$work/play.log" >&2; fail "kube play"; }
pod_container=visagen-server-pod-0-visagen-server
for _ in $(seq 50); do
  curl_in "$pod_container" -sf -o /dev/null http://127.0.0.1:8080/readyz && break
  sleep 0.1
done
same_pictures "$pod_container" 8080
inspect() { podman inspect "$pod_container" --format "$1"; }
echo "read-only: $(inspect '{{.HostConfig.ReadonlyRootfs}}'), user $(inspect '{{.Config.User}}')," \
  "memory limit $(inspect '{{.HostConfig.Memory}}') bytes, $(inspect '{{.HostConfig.SecurityOpt}}')"
[ "$(inspect '{{.HostConfig.ReadonlyRootfs}}')" = true ] || fail "the pod's root is writable"
[ "$(podman top "$pod_container" user capeff seccomp | tail -1 | xargs)" = "65534 none filter" ] ||
  fail "the pod runs as root, with capabilities or without a seccomp filter"
[ "$(inspect '{{.HostConfig.Memory}}')" -gt 0 ] || fail "no memory limit"
podman kube down "$work/play.yaml" >/dev/null 2>>"$work/podman.log"
rm "$work/play.yaml"
echo "the pod served the program's pictures and was torn down"
took

echo
echo "check_image: all checks passed"
