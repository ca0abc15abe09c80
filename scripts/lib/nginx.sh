# shellcheck shell=bash
# Sourced by the demo and the benchmarks: an unprivileged nginx kept wholly in one folder.

# Writes DIR/nginx.conf for nginx in the foreground with its pid, logs and temporary folders in
# DIR, WORKERS worker processes, and the given lines (types, servers) inside its http block.
write_nginx_conf() {  # dir workers http-lines
  local dir=$1 workers=$2 lines=$3
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<CONF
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
