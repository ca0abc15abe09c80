#!/usr/bin/env bash
# Download benchmark on 127.0.0.1: nginx serves a 256 MiB random file unlimited and with a
# 16 MiB/s limit per connection. Medians of at least three runs each:
#   limited:   download_file vs aria2c -x4 -s4 -k1M
#   unlimited: download_file vs curl -o
#   digest:    calc_sha512 vs sha512sum
# and the driver's peak RSS while downloading a 1 GiB file. KEEP_WORK=1 keeps the scratch
# folder.
# shellcheck source=scripts/lib/bench.sh
source "$(dirname "$0")/../scripts/lib/bench.sh"

build_targets download_bench
driver="$build/bench/download_bench"

make_work download

mkdir -p "$work/www" "$work/out" "$work/nginx"
head -c $((256 * 1024 * 1024)) /dev/urandom > "$work/www/file256.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/www/file1g.bin"

unlimited_port=18181
limited_port=18182
write_nginx_conf "$work/nginx" 2 "  access_log off;
  sendfile on;
  tcp_nopush on;
  types { application/octet-stream bin; }
  server { listen 127.0.0.1:$unlimited_port; root $work/www; }
  server { listen 127.0.0.1:$limited_port; root $work/www; limit_rate 16m; }"
start_nginx "$work/nginx"
wait_nginx "http://127.0.0.1:$unlimited_port/file256.bin" ||
  { echo "nginx does not answer on port $unlimited_port" >&2; cat "$work/nginx/start.log" >&2; exit 1; }

# Median wall time in seconds of running the command $runs times, each into an empty out folder.
median_time() {
  local start
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"/*
    start=$(now)
    "$@" > /dev/null
    elapsed "$start" "$(now)"
  done | median -
}

limited="http://127.0.0.1:$limited_port/file256.bin"
unlimited="http://127.0.0.1:$unlimited_port/file256.bin"

ours_limited=$(median_time "$driver" download "$limited" "$work/out")
aria_limited=$(median_time aria2c -q -x4 -s4 -k1M --file-allocation=none --allow-overwrite=true \
  --auto-file-renaming=false -d "$work/out" -o file256.bin "$limited")
ours_unlimited=$(median_time "$driver" download "$unlimited" "$work/out")
curl_unlimited=$(median_time curl -s -o "$work/out/file256.bin" "$unlimited")
ours_sha=$(median_time "$driver" sha512 "$work/www/file256.bin")
peer_sha=$(median_time sha512sum "$work/www/file256.bin")

rm -rf "$work/out"/*
peak_kib=$( { /usr/bin/time -f '%M' "$driver" download \
  "http://127.0.0.1:$unlimited_port/file1g.bin" "$work/out" > /dev/null; } 2>&1 | tail -n 1)
cmp -s "$work/out/file1g.bin" "$work/www/file1g.bin" || { echo "1 GiB download differs" >&2; exit 1; }

echo "limited 16m/conn: download_file ${ours_limited}s, aria2c ${aria_limited}s"
echo "unlimited: download_file ${ours_unlimited}s, curl ${curl_unlimited}s"
echo "sha512 of 256 MiB: calc_sha512 ${ours_sha}s, sha512sum ${peer_sha}s"
echo "download-bench: limited_vs_aria2c=$(ratio "$ours_limited" "$aria_limited")" \
  "unlimited_vs_curl=$(ratio "$ours_unlimited" "$curl_unlimited")" \
  "sha512_vs_sha512sum=$(ratio "$ours_sha" "$peer_sha")" \
  "peak_rss_mib=$(echo "scale=1; $peak_kib / 1024" | bc -l)"
