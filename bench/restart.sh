#!/usr/bin/env bash
# Restart benchmark on 127.0.0.1: the release of bench/install.sh (one 256 MiB application
# archive, four 16 MiB ZIP components) served by nginx with 16 MiB/s per connection. Each round
#   - installs it uninterrupted into a fresh HOME (bench/install_bench), timed;
#   - installs it into another fresh HOME, kills that run with SIGKILL once about 60 % of the
#     release is in its cache folder, then runs again on the same HOME until it installs.
# nginx's access log ($bytes_sent, and when each request began) tells what each run was served.
# Medians of $RUNS (default 3) rounds. The last line is
#   restart-bench: refetched_fraction=F resumed_vs_uninterrupted=R
# F: bytes served to the second run / bytes of the release (the five archives).
# R: (first run until the kill + second run) / the uninterrupted run.
# BUILD_DIR (default build-bench, Release), RUNS, KILL_AT (fraction, default 0.6) and KEEP_WORK=1
# (keep the scratch folder with logs) override the defaults.
# shellcheck source=scripts/lib/bench.sh
source "$(dirname "$0")/../scripts/lib/bench.sh"
port=${LIMITED_PORT:-18193}
kill_at=${KILL_AT:-0.6}

build_install_bench

make_work restart
installer_pid=""
cleanup() {
  if [ -n "$installer_pid" ]; then kill -KILL "$installer_pid" 2>/dev/null || true; fi
  end_work
}
trap cleanup EXIT

www="$work/www"
make_bench_release "$www"
release_bytes=$(find "$www" -type f -name '*.zip' -printf '%s\n' | awk '{s += $1} END {print s}')
[ "$(find "$www" -type f -name '*.zip' | wc -l)" -eq 5 ] || { echo "unexpected release in $www" >&2; exit 1; }

# Each line: when the request ended, how long it took, status, bytes sent, address, Range.
access_log="$work/nginx/access.log"
write_nginx_conf "$work/nginx" 2 "  log_format sent '\$msec \$request_time \$status \$bytes_sent \"\$request_uri\" \"\$http_range\"';
  access_log $access_log sent;
  sendfile on;
  tcp_nopush on;
  types { application/octet-stream zip; text/yaml yml; }
$(bench_release_server "$port" "$www" "limit_rate 16m;")"
start_nginx "$work/nginx"
wait_nginx "http://127.0.0.1:$port${bench_feed_dir}latest-mac.yml" ||
  { echo "nginx does not answer on port $port" >&2; cat "$work/nginx/start.log" >&2; exit 1; }

start_installer() {  # home log
  HOME="$1" "$driver" "http://127.0.0.1:$port" "http://127.0.0.1:$port/latest-mac.yml" \
    "$1/../system-apps" > "$2.log" 2> "$2.err" &
  installer_pid=$!
}

finish_installer() {  # home log
  if ! wait "$installer_pid"; then
    installer_pid=""
    echo "installer run ($2) failed:" >&2
    tail -n 20 "$2.log" "$2.err" >&2
    exit 1
  fi
  installer_pid=""
  whole_app_installed "$1" ||
    { echo "installer run ($2) left no whole application" >&2; exit 1; }
}

# Bytes nginx sent for the requests that began at or after the time (seconds since the epoch).
# A request's line is written when it ends, a cut-off one when nginx notices: wait until the log
# has been still for a second.
served_since() {  # time
  local lines=-1
  while [ "$lines" != "$(wc -l < "$access_log")" ]; do
    lines=$(wc -l < "$access_log")
    sleep 1
  done
  awk -v since="$1" '$1 - $2 >= since - 0.0005 {s += $4} END {printf "%d\n", s}' "$access_log"
}

# The bytes in the cache folder's files, sparse parts left out: the parts write at their own
# offsets, so a file's length runs ahead of what has arrived.
# du may report a file that went away while it looked (a record's temporary file): its status is
# no verdict, its first number is.
cache_bytes() {  # home
  { du -s -B1 "$1/Library/Application Support/$bench_app_name/installer-cache" 2>/dev/null || true; } |
    awk 'NR == 1 {n = $1} END {print n + 0}'
}

uninterrupted_run() {
  local home="$work/whole/home"
  rm -rf "$work/whole" && mkdir -p "$home" "$work/whole/system-apps"
  sync
  local start
  start=$(now)
  start_installer "$home" "$work/whole"
  finish_installer "$home" "$work/whole"
  elapsed "$start" "$(now)" >> "$work/uninterrupted.times"
}

restarted_run() {
  local home="$work/restart/home" threshold
  rm -rf "$work/restart" && mkdir -p "$home" "$work/restart/system-apps"
  sync
  threshold=$(echo "$release_bytes * $kill_at / 1" | bc)
  local start killed at_kill
  start=$(now)
  start_installer "$home" "$work/restart.first"
  until [ "$(cache_bytes "$home")" -ge "$threshold" ]; do
    kill -0 "$installer_pid" 2>/dev/null || { echo "the first run ended before the kill" >&2; exit 1; }
    sleep 0.02
  done
  kill -KILL "$installer_pid"
  killed=$(now)
  wait "$installer_pid" 2>/dev/null || true
  installer_pid=""
  at_kill=$(cache_bytes "$home")

  local second_start second_end
  second_start=$(now)
  start_installer "$home" "$work/restart.second"
  finish_installer "$home" "$work/restart.second"
  second_end=$(now)
  local served
  served=$(served_since "$second_start")
  echo "$(elapsed "$start" "$killed") $(elapsed "$second_start" "$second_end") $served $at_kill" \
    >> "$work/restart.rounds"
}

echo "release: $release_bytes bytes; kill at $kill_at of it in the cache"
echo "load before: $(uptime)"
for _ in $(seq "$runs"); do
  uninterrupted_run
  restarted_run
done
echo "load after: $(uptime)"

awk '{print $1 + $2}' "$work/restart.rounds" > "$work/restart.times"
awk -v r="$release_bytes" '{printf "%.4f\n", $3 / r}' "$work/restart.rounds" > "$work/refetched"
while read -r first second served at_kill; do
  printf 'round: first run %.2fs until killed with %.1f MiB in the cache, second run %.2fs, served to it %.1f MiB\n' \
    "$first" "$(echo "$at_kill / 1048576" | bc -l)" "$second" "$(echo "$served / 1048576" | bc -l)"
done < "$work/restart.rounds"
echo "uninterrupted: $(median "$work/uninterrupted.times")s" \
  "(runs: $(sort -g "$work/uninterrupted.times" | tr '\n' ' ' | sed 's/ $//'))," \
  "killed + restarted: $(median "$work/restart.times")s" \
  "(runs: $(sort -g "$work/restart.times" | tr '\n' ' ' | sed 's/ $//'))"
echo "restart-bench:" \
  "refetched_fraction=$(median "$work/refetched" | awk '{printf "%.3f", $1}')" \
  "resumed_vs_uninterrupted=$(ratio "$(median "$work/restart.times")" "$(median "$work/uninterrupted.times")")"
