#!/usr/bin/env bash
# Renders the page artwork in this folder to the PNGs that the installer page serves:
#   theme/{error,succeed}.svg -> pages/public/{blue,green,orange,cyan}/{error,succeed}.png
#                                (180 x 120, RGBA, colours filled in per theme)
#   slides/slide0N.svg over slides/background.svg -> pages/public/swiper/slide0N.png
#                                (1172 x 500, indexed colour)
# and checks what it wrote. Needs rsvg-convert (librsvg2-bin) and convert/identify (imagemagick).
set -euo pipefail

art=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
public=$(cd "$art/../public" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "render.sh: $*" >&2
  exit 1
}

for tool in rsvg-convert convert identify; do
  command -v "$tool" >/dev/null || fail "$tool not found (install librsvg2-bin and imagemagick)"
done

# Per theme: primary (--primary-btn-default), light (--progress-bg-color),
# dark (--primary-color), pale (--header-bg-color) of the theme's style sheet.
themes=(blue green orange cyan)
declare -A palette=(
  [blue]='#0781FC #E1F1FF #052D62 #f5faff'
  [green]='#0BC86C #CFE7DB #1F382B #E6FEF2'
  [orange]='#FD8200 #FFEFDE #3D3024 #FFF6F2'
  [cyan]='#20CDB9 #B8F9F1 #1F382B #f5feff'
)

# ImageMagick would otherwise stamp the time into each file and make every run a change.
stable=(-strip -define 'png:exclude-chunks=date,time')

# png_info FILE -> "width height colour-type" as stored in the PNG header
png_info() {
  identify -format '%w %h %[png:IHDR.color-type-orig]' "$1"
}

# Colour type 6 is RGBA; a corner pixel must stay see-through or the image was flattened.
check_theme_image() {
  local info corner_alpha
  info=$(png_info "$1")
  [[ $info == "180 120 6" ]] || fail "$1: got '$info', want '180 120 6' (180 x 120 RGBA)"
  corner_alpha=$(convert "$1" -format '%[fx:p{0,0}.a]' info:)
  [[ $corner_alpha == 0 ]] || fail "$1: background is not transparent"
}

# Colour type 3 is indexed. The page writes a white 16 px caption at x 40..280, y 100..200 of
# the 586 x 250 slide; its brightest pixel there must leave white text a 4.5:1 contrast, i.e. a
# relative luminance of at most 1.05 / 4.5 - 0.05.
check_slide() {
  local info luminance
  info=$(png_info "$1")
  [[ $info == "1172 500 3" ]] || fail "$1: got '$info', want '1172 500 3' (1172 x 500 indexed)"
  luminance=$(convert "$1" -crop 480x200+80+200 +repage -colorspace RGB \
    -grayscale Rec709Luminance -format '%[fx:maxima]' info:)
  awk -v l="$luminance" 'BEGIN { exit !(l <= 1.05 / 4.5 - 0.05) }' ||
    fail "$1: caption area too light for white text (luminance $luminance)"
}

for theme in "${themes[@]}"; do
  read -r primary light dark pale <<<"${palette[$theme]}"
  mkdir -p "$public/$theme" "$work/$theme"
  for image in error succeed; do
    filled="$work/$theme/$image.svg"
    sed -e "s/{{primary}}/$primary/g" -e "s/{{light}}/$light/g" \
      -e "s/{{dark}}/$dark/g" -e "s/{{pale}}/$pale/g" "$art/theme/$image.svg" >"$filled"
    if left=$(grep -o '{{[a-z]*}}' "$filled"); then
      fail "theme/$image.svg: placeholder without a colour: ${left%%$'\n'*}"
    fi
    rsvg-convert -w 180 -h 120 -o "$work/$theme/$image.png" "$filled"
    convert "$work/$theme/$image.png" "${stable[@]}" "PNG32:$public/$theme/$image.png"
    check_theme_image "$public/$theme/$image.png"
    echo "wrote $theme/$image.png"
  done
done

mkdir -p "$public/swiper"
rsvg-convert -w 1172 -h 500 -o "$work/background.png" "$art/slides/background.svg"
for slide in "$art"/slides/slide0?.svg; do
  name=$(basename "$slide" .svg)
  rsvg-convert -w 1172 -h 500 -o "$work/$name.png" "$slide"
  # Without dithering the gradients stay smooth at 256 colours and the file is a fifth the size.
  convert "$work/background.png" "$work/$name.png" -composite -alpha off +dither -colors 256 \
    "${stable[@]}" "PNG8:$public/swiper/$name.png"
  check_slide "$public/swiper/$name.png"
  echo "wrote swiper/$name.png"
done
