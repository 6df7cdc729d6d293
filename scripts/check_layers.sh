#!/usr/bin/env bash
# Fails when a source file includes a header of a folder above its own. The
# layers, lowest first, as README's layout table lists them; a folder may use
# its own headers and those of the folders before it. tests/, bench/ and fuzz/
# stand above everything and are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(protocol platform driver/common driver/sim driver/linux driver requests stream bus image camera tools
        dialogs app)
# Folders that use fewer layers than their place allows.
declare -A only=([image]="protocol image")

rank() {  # the layer index of a folder name, or -1
  local i
  for i in "${!layers[@]}"; do
    [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}

# The layer a path belongs to: the longest layer name that prefixes it.
layer_of() {
  local path=$1 best="" l
  for l in "${layers[@]}"; do
    case "$path" in
      "$l"/*) [ ${#l} -gt ${#best} ] && best=$l ;;
    esac
  done
  echo "$best"
}

failures=0
for folder in "${layers[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r file; do
    [ "$(layer_of "$file")" = "$folder" ] || continue  # a file of a sub-layer
    own=$(rank "$folder")
    while IFS= read -r included; do
      target=$(layer_of "$included")
      if [ -z "$target" ]; then
        echo "$file: includes \"$included\", which is in no layer"
        failures=$((failures + 1))
        continue
      fi
      if [ "$(rank "$target")" -gt "$own" ]; then
        echo "$file: includes \"$included\" from $target/, a layer above $folder/"
        failures=$((failures + 1))
      elif [ -n "${only[$folder]:-}" ] && [[ " ${only[$folder]} " != *" $target "* ]]; then
        echo "$file: includes \"$included\"; $folder/ uses only ${only[$folder]}"
        failures=$((failures + 1))
      fi
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+\/[^"]+)".*/\1/p' "$file")
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done

if [ "$failures" -gt 0 ]; then
  echo "layering check: $failures include(s) go up a layer"
  exit 1
fi
echo "layering check: every include stays within its layer or below"
