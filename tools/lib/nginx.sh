# shellcheck shell=bash
# nginx in front of local services for the checks (check_server.sh,
# check_replicas.sh): one process in the foreground (master_process off, so
# that killing it leaves no worker behind) that keeps its pid, logs and
# temporary files in one folder. Sourced; the caller's `pids` array gets
# every nginx started here, for its cleanup to kill.

# nginx_conf DIR WORKER_CONNECTIONS ACCESS_FORMAT LINE...: writes
# DIR/nginx.conf. ACCESS_FORMAT is the access log's format (empty for
# nginx's own); each LINE goes into the http block (the site's include, more
# servers). The workers run as root when the check does.
nginx_conf() {
  local dir=$1 connections=$2 format=$3 user_line="" format_lines="" access_log="access_log $1/access.log;" line
  shift 3
  [ "$(id -u)" = 0 ] && user_line="user root;"
  if [ -n "$format" ]; then
    format_lines="log_format check '$format';"
    access_log="access_log $dir/access.log check;"
  fi
  {
    cat <<CONF
$user_line
master_process off;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections $connections; }
http {
CONF
    [ -z "$format_lines" ] || echo "  $format_lines"
    cat <<CONF
  $access_log
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
CONF
    for line in "$@"; do echo "  $line"; done
    echo "}"
  } >"$dir/nginx.conf"
  mkdir -p "$dir/temp"
}

# nginx_run DIR READY: starts nginx on DIR/nginx.conf (its pid in
# `nginx_pid`) and waits up to 5 s for the command READY to succeed; returns
# 1, nginx killed, when nginx exits or READY never does.
nginx_run() {
  local dir=$1 ready=$2
  nginx -c "$dir/nginx.conf" -p "$dir" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  for _ in $(seq 100); do
    "$ready" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -9 "$nginx_pid" 2>/dev/null || true
  return 1
}

# nginx_start DIR PREPARE READY: nginx cannot be told to pick a free port, so
# up to 8 times: the command PREPARE picks ports and writes the
# configuration, then nginx_run DIR READY. Returns 1 when no attempt starts.
nginx_start() {
  local dir=$1 prepare=$2 ready=$3
  for _ in $(seq 8); do
    "$prepare"
    nginx_run "$dir" "$ready" && return 0
  done
  return 1
}

# nginx_errors DIR: nginx's error log, to stderr; nginx that stopped at its
# configuration wrote it there itself and left no log.
nginx_errors() {
  [ ! -f "$1/error.log" ] || cat "$1/error.log" >&2
}

# nginx_stop: SIGTERM to the nginx of nginx_run, and its exit.
nginx_stop() {
  kill -TERM "$nginx_pid"
  wait "$nginx_pid" 2>/dev/null || true
}
