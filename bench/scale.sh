#!/usr/bin/env bash
# Many installers, one server, on 127.0.0.1: $COUNT (default 50) windowless installations
# (bench/install_bench, each with its own home folder) started together against one nginx that
# serves at most 40 connections at once (limit_conn; beyond that it answers 503, with Retry-After:
# 5 as a busy server says when to come back) at 1 MiB/s per
# connection: an 8 MiB application archive and three 1 MiB components. Then the same with 30 % of
# all requests answered 503 at random; then that again with no Retry-After on any 503, as most
# servers, load balancers and storage services answer. Each installation reaches nginx under its
# own path prefix (/i/N/), so nginx's log tells its requests and connections apart. The last line
# is
#   scale-bench: succeeded=S requests_per_install=R connections_per_install=C succeeded_under_503=T
#     succeeded_plain_503=P
# S, T and P out of $COUNT, R and C the medians per installation of the first round (requests and
# new connections, from nginx's log). KEEP_WORK=1 keeps the scratch folder.
# shellcheck source=scripts/lib/bench.sh
source "$(dirname "$0")/../scripts/lib/bench.sh"
count=${COUNT:-50}

build_install_bench
driver=$(cd "$(dirname "$driver")" && pwd)/$(basename "$driver")

make_work scale

www="$work/www"
SEVEN_ZIP="$seven_zip" bash scripts/make-release.sh "$www" --app-mib 8 --components 3 \
  --component-mib 1 >/dev/null

# Serves the release under /i/N/config/mac/... for every N; chaos 1 answers 30 % of the requests
# 503 before anything else; retry_after 0 leaves Retry-After out of the 503s. Sets port.
serve() {  # round chaos retry_after
  local dir="$work/nginx-$1" chaos_lines="" retry_after_line=""
  port=""
  if [ "${3:-1}" = 1 ]; then
    retry_after_line='add_header Retry-After 5 always;'
  fi
  if [ "$2" = 1 ]; then
    chaos_lines='split_clients "${request_id}" $chaos { 30% 1; * 0; }'
  fi
  for _ in 1 2 3; do
    port=$(free_port)
    write_nginx_conf "$dir" 2 "  log_format scale '\$connection \$status \$request_uri \$msec \$request_time \$body_bytes_sent';
  access_log $dir/access.log scale;
  default_type application/octet-stream;
  limit_conn_zone \$server_port zone=perserver:1m;
  $chaos_lines
  server {
    listen 127.0.0.1:$port backlog=1024;
    limit_conn perserver 40;
    limit_conn_status 503;
    limit_rate 1m;
    keepalive_requests 10000;
    # A busy server that says when to come back, or one that doesn't.
    $retry_after_line
    $([ "$2" = 1 ] && echo 'if ($chaos) { return 503; }')
    location ~ ^/i/[0-9]+${bench_feed_dir}(.*)\$ { alias $www/\$1; }
  }"
    start_nginx "$dir"
    if wait_nginx "http://127.0.0.1:$port/i/0${bench_feed_dir}components/resources-1.0.0.zip"; then
      : >"$dir/access.log"  # the readiness check is no installation's
      return 0
    fi
    stop_nginx
  done
  echo "nginx did not start: $(cat "$dir"/*.log)" >&2
  return 1
}

# Runs $count installations at once; prints how many succeeded. Their output goes to ROUND/N.*.
run_round() {  # round port
  local round="$work/$1" pids=() i ok=0
  mkdir -p "$round"
  for ((i = 1; i <= count; i++)); do
    mkdir -p "$round/home-$i" "$round/apps-$i"
    local origin="http://127.0.0.1:$2/i/$i"
    HOME="$round/home-$i" "$driver" "$origin" "$origin${bench_feed_dir}latest-mac.yml" \
      "$round/apps-$i" >"$round/$i.out" 2>"$round/$i.err" &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then ok=$((ok + 1)); fi
  done
  echo "$ok"
}

# From nginx's log: the medians per installation of requests and of distinct connections; how
# long installations were at the server (first request's start to last request's end: median,
# slowest); the seconds the server needs to send every byte it sent at its cap (40 connections at
# 1 MiB/s), which the round's wall time is held against.
per_install() {  # access-log
  awk '{ split($3, p, "/"); n = p[3]; req[n]++; if (!seen[n, $1]++) conn[n]++
         start = $4 - $5; if (!(n in first) || start < first[n]) first[n] = start
         if ($4 > last[n]) last[n] = $4; bytes += $6 }
       END { for (n in req) print req[n], conn[n], last[n] - first[n]
             printf "%.1f\n", bytes / (40 * 1048576) > "/dev/stderr" }' "$1" \
    >"$work/per-install" 2>"$work/server-seconds"
  requests_median=$(cut -d' ' -f1 "$work/per-install" | median -)
  connections_median=$(cut -d' ' -f2 "$work/per-install" | median -)
  span_median=$(cut -d' ' -f3 "$work/per-install" | median -)
  span_slowest=$(cut -d' ' -f3 "$work/per-install" | sort -n | tail -n 1)
  server_seconds=$(cat "$work/server-seconds")
}

serve busy 0
start=$(now)
succeeded=$(run_round busy "$port")
busy_wall=$(elapsed "$start" "$(now)")
stop_nginx
per_install "$work/nginx-busy/access.log"
busy_requests_median=$requests_median busy_connections_median=$connections_median
busy_503=$(awk '$2 == 503' "$work/nginx-busy/access.log" | wc -l)
echo "limit_conn 40: $succeeded/$count succeeded in ${busy_wall}s; per installation" \
  "$requests_median requests, $connections_median connections (medians); $busy_503 answers 503"
spans() { echo "  installations at the server ${span_median}s (median), ${span_slowest}s" \
  "(slowest); the server's bytes at its cap take ${server_seconds}s"; }
spans

serve chaos 1 1
start=$(now)
succeeded_503=$(run_round chaos "$port")
chaos_wall=$(elapsed "$start" "$(now)")
stop_nginx
chaos_503=$(awk '$2 == 503' "$work/nginx-chaos/access.log" | wc -l)
chaos_requests=$(wc -l <"$work/nginx-chaos/access.log")
per_install "$work/nginx-chaos/access.log"
echo "limit_conn 40 and 30 % 503: $succeeded_503/$count succeeded in ${chaos_wall}s;" \
  "$chaos_503 of $chaos_requests answers 503"
spans
serve plain 1 0
start=$(now)
succeeded_plain=$(run_round plain "$port")
plain_wall=$(elapsed "$start" "$(now)")
stop_nginx
per_install "$work/nginx-plain/access.log"
plain_503=$(awk '$2 == 503' "$work/nginx-plain/access.log" | wc -l)
plain_requests=$(wc -l <"$work/nginx-plain/access.log")
echo "limit_conn 40 and 30 % 503, no Retry-After: $succeeded_plain/$count succeeded in" \
  "${plain_wall}s; $plain_503 of $plain_requests answers 503; per installation" \
  "$requests_median requests, $connections_median connections (medians)"
spans
for err in "$work"/busy/*.err "$work"/chaos/*.err "$work"/plain/*.err; do
  grep -h "install failed" "$err" || true
done | sort | uniq -c | sed 's/^/failures: /'

echo "scale-bench: succeeded=$succeeded requests_per_install=$busy_requests_median" \
  "connections_per_install=$busy_connections_median succeeded_under_503=$succeeded_503" \
  "succeeded_plain_503=$succeeded_plain"
