#!/usr/bin/env bash
# Runs every command of README.md's sh blocks as written, from the top of
# the tree, as a new user would paste them: the build and the examples. The
# test command itself is left out (CI has just run it). A command that
# starts the service runs in the background until the picture the README
# shows is fetched from it, then stops.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t commands < <(awk '/^```sh$/{inside=1; next} /^```$/{inside=0} inside' README.md)
[ ${#commands[@]} -gt 0 ] || { echo "check_readme: no commands in README.md" >&2; exit 1; }

for command in "${commands[@]}"; do
  case "$command" in *"--workflow --preset test"*) continue ;; esac
  echo "\$ $command"
  case "$command" in
    *visagen-server*)
      # The README's service listens on its default address.
      # In a session of its own, so that the service, a child of the shell
      # that runs the command, is stopped with it.
      setsid bash -c "$command" &
      pid=$!
      got=
      # The build comes first: wait for it, up to a quarter of an hour.
      for _ in $(seq 1800); do
        if curl -sf -o /dev/null http://127.0.0.1:8080/healthz; then got=1; break; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.5
      done
      [ -n "$got" ] || { echo "check_readme: the service did not answer" >&2; exit 1; }
      # The <img> the README shows, against the program's bytes.
      curl -sf http://127.0.0.1:8080/v1/alice.png?size=64 | cmp - <(build/server/bin/visagen -value alice -size 64 -format png)
      # The Gravatar-shaped URL it shows, and the page.
      [ "$(curl -sf -o /dev/null -w '%{http_code} %{content_type}' \
        'http://127.0.0.1:8080/avatar/c160f8cc69a4f0bf2b0362752353d060?s=80&d=identicon')" = "200 image/png" ]
      curl -sf http://127.0.0.1:8080/ | grep -q '<title>visagen'
      kill -TERM -- "-$pid"
      wait "$pid" || [ $? = 143 ]
      ;;
    *) bash -c "$command" ;;
  esac
done
echo "check_readme: ${#commands[@]} commands of README.md ran as written"
