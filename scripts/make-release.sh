#!/usr/bin/env bash
# Makes a release folder that an installer can install from: the application bundle packed by 7z,
# a "node_modules" component whose archive holds node_modules.asar_tmp, a "resources" component,
# and latest-mac.yml naming them with their digests (addresses relative to the feed).
#
#   make-release.sh OUT_DIR [--name NAME] [--version V] [--app-mib N] [--component-mib N]
#                   [--components K] [--broken] [--sign SECRET_KEY] [--app-id ID]
#                   [--expires-days N] [--base-url URL]
#
# --app-mib / --component-mib add that much random data to the archives (for benchmarks);
# --components K adds K-2 further "extra-N" components; --broken gives "resources" a digest that
# never matches, so the installation fails with "Download failed"; --sign signs latest-mac.yml
# with that minisign secret key into latest-mac.yml.minisig (minisign asks for the key's password
# if it has one), its components vouched for by SHA-512, and a trusted comment that says what the
# feed is: timestamp, file, app (--app-id, else the appId of the settings file), version and, with
# --expires-days, expires (the installer refuses the feed from then on); --base-url writes the
# feed's addresses in full, under URL, instead of relative.
set -euo pipefail

out=${1:?usage: make-release.sh OUT_DIR [options]}
shift
name="Velmora Strela Video Downloader"
version=2.4.1
app_mib=0
component_mib=0
components=2
broken=false
sign_key=
app_id=
expires_days=
base_url=
while (($#)); do
  case $1 in
    --name) name=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --app-mib) app_mib=$2; shift 2 ;;
    --component-mib) component_mib=$2; shift 2 ;;
    --components) components=$2; shift 2 ;;
    --broken) broken=true; shift ;;
    --sign) sign_key=$2; shift 2 ;;
    --app-id) app_id=$2; shift 2 ;;
    --expires-days) expires_days=$2; shift 2 ;;
    --base-url) base_url=${2%/}/; shift 2 ;;
    *) echo "make-release.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
seven_zip=${SEVEN_ZIP:-$(command -v 7zz || command -v 7z)}
if [ -n "$expires_days" ] && ! [[ $expires_days =~ ^[1-9][0-9]{0,5}$ ]]; then
  echo "make-release.sh: --expires-days takes a whole number of days" >&2
  exit 2
fi
if [ -n "$sign_key" ] && [ -z "$app_id" ]; then
  settings="$(dirname "$0")/../settings.json"
  app_id=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["appId"])' "$settings")
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

random_file() {  # path, MiB
  if (($2 > 0)); then head -c "$(($2 * 1024 * 1024))" /dev/urandom >"$1"; fi
}
pack() {  # archive, folder, entries... (ZIP: the format release archives use)
  local archive=$1 folder=$2
  shift 2
  rm -f "$archive"
  (cd "$folder" && "$seven_zip" a -tzip -mx=1 "$archive" "$@" >/dev/null)
}
md5_of() { md5sum "$1" | cut -d' ' -f1; }
sha512_of() { openssl dgst -sha512 -binary "$1" | base64 -w0; }
size_of() { stat -c %s "$1"; }

# The application bundle.
app="$work/app/$name.app/Contents"
mkdir -p "$app/MacOS" "$app/Resources"
cat >"$app/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleName</key><string>$name</string>
  <key>CFBundleShortVersionString</key><string>$version</string>
</dict></plist>
PLIST
printf '#!/bin/sh\necho "%s %s"\n' "$name" "$version" >"$app/MacOS/strela"
chmod +x "$app/MacOS/strela"
random_file "$app/Resources/media.bin" "$app_mib"
pack "$out/app-$version-mac.zip" "$work/app" "$name.app"

# node_modules: one file that the installer renames to node_modules.asar.
mkdir -p "$work/node_modules"
printf 'asar archive of version %s\n' "$version" >"$work/node_modules/node_modules.asar_tmp"
random_file "$work/node_modules/blob.bin" "$component_mib"
if [ -f "$work/node_modules/blob.bin" ]; then cat "$work/node_modules/blob.bin" >>"$work/node_modules/node_modules.asar_tmp"; fi
rm -f "$work/node_modules/blob.bin"
mkdir -p "$out/components"
pack "$out/components/node_modules-1.0.0.zip" "$work/node_modules" node_modules.asar_tmp

# Further components unpack into a folder named after their role.
extra_roles=(resources)
for ((i = 3; i <= components; i++)); do extra_roles+=("extra-$i"); done
for role in "${extra_roles[@]}"; do
  mkdir -p "$work/$role/$role"
  printf '%s of release %s\n' "$role" "$version" >"$work/$role/$role/README.txt"
  random_file "$work/$role/$role/data.bin" "$component_mib"
  pack "$out/components/$role-1.0.0.zip" "$work/$role" "$role"
done

{
  printf 'version: %s\n' "$version"
  printf 'files:\n'
  printf '  - url: %sapp-%s-mac.zip\n' "$base_url" "$version"
  printf '    sha512: %s\n' "$(sha512_of "$out/app-$version-mac.zip")"
  printf '    size: %s\n' "$(size_of "$out/app-$version-mac.zip")"
  printf 'componments:\n'
  for role in node_modules "${extra_roles[@]}"; do
    file="$out/components/$role-1.0.0.zip"
    # A signed feed vouches for a component by SHA-512: an MD5 can be matched by a second archive.
    if [ -n "$sign_key" ]; then digest=$(sha512_of "$file"); else digest=$(md5_of "$file"); fi
    if $broken && [ "$role" = resources ]; then digest=${digest//?/0}; fi
    printf '  - role: %s\n    version: "1.0.0"\n    url: %scomponents/%s-1.0.0.zip\n' "$role" "$base_url" "$role"
    printf '    md5: %s\n    size: %s\n' "$digest" "$(size_of "$file")"
  done
} >"$out/latest-mac.yml"
rm -f "$out/latest-mac.yml.minisig"
if [ -n "$sign_key" ]; then
  # The trusted comment is signed too: minisign's own tab-separated key:value fields.
  now=$(date +%s)
  comment=$(printf 'timestamp:%s\tfile:latest-mac.yml\tapp:%s\tversion:%s' "$now" "$app_id" "$version")
  if [ -n "$expires_days" ]; then comment+=$(printf '\texpires:%s' $((now + expires_days * 86400))); fi
  minisign -S -s "$sign_key" -m "$out/latest-mac.yml" -t "$comment" >/dev/null
fi
echo "$out/latest-mac.yml"
