# shellcheck shell=bash
# Sourced by the demo, the screenshots, the window test of signed releases and the benchmarks: an
# nginx kept wholly in one folder.
# start_nginx sets nginx_pid, stop_nginx clears it; the caller's EXIT trap calls stop_nginx.

nginx_pid=""

# Writes DIR/nginx.conf for nginx in the foreground with its pid, logs and temporary folders in
# DIR, WORKERS worker processes, and the given lines (types, servers) inside its http block.
# Its workers run as the caller: started by root, nginx would run them as nobody, who may not
# enter the folders it serves (a checkout in root's home, mode 700). Run as root, they read
# nothing the caller can't.
write_nginx_conf() {  # dir workers http-lines
  local dir=$1 workers=$2 lines=$3 user=""
  if [ "$(id -u)" -eq 0 ]; then user="user root root;"; fi
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<CONF
$user
worker_processes $workers;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 256; }
http {
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
$lines
}
CONF
}

# Prints a port of 127.0.0.1 that is free now (another program may still take it before nginx).
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# Starts nginx in the background on DIR/nginx.conf, its start-up errors in DIR/start.log.
start_nginx() {  # dir
  # Debian keeps nginx in /usr/sbin, which is not on every user's PATH.
  local nginx_bin
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  "$nginx_bin" -p "$1" -c "$1/nginx.conf" 2>"$1/start.log" &
  nginx_pid=$!
}

# Waits about 5 s for each address to answer; false at once when nginx has ended. Asks for one
# byte only: the benchmarks' addresses are large files.
wait_nginx() {  # url...
  local url
  for url in "$@"; do
    for _ in $(seq 50); do
      curl -sf -o /dev/null -r 0-0 "$url" && continue 2
      kill -0 "$nginx_pid" 2>/dev/null || return 1
      sleep 0.1
    done
    curl -sf -o /dev/null -r 0-0 "$url" || return 1
  done
}

# Stops the nginx of start_nginx, if it runs, and waits until it has ended.
stop_nginx() {
  if [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null; then
    wait "$nginx_pid" 2>/dev/null || true
  fi
  nginx_pid=""
}
