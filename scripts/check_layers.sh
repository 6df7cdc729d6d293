#!/usr/bin/env bash
# Fails when a source file includes a header it may not use. Each folder has
# its own allow-list (the folders it may include from, its own among them), so
# siblings are checked as well as layers: driver/linux never includes
# driver/sim, and the programs (tools/, gst/, app/) take from driver/ only its
# driver_install.h. Only the viewer's folders include Qt and only gst/ includes
# GStreamer. tests/, bench/ and fuzz/ stand above everything and are not
# checked.
set -euo pipefail
cd "$(dirname "$0")/.."

below_camera="camera image bus stream requests platform protocol"
declare -A allowed=(
  [protocol]="protocol"
  [platform]="platform"
  [driver/common]="driver/common platform protocol"
  [driver/sim]="driver/sim driver/common platform protocol"
  [driver/linux]="driver/linux driver/common platform protocol"
  [driver]="driver driver/sim driver/linux driver/common platform protocol"
  [requests]="requests platform protocol"
  [stream]="stream requests platform protocol"
  [bus]="bus stream requests platform protocol"
  [image]="image protocol"
  [camera]="$below_camera"
  [tools]="tools $below_camera driver/driver_install.h"
  [gst]="gst $below_camera driver/driver_install.h"
  [dialogs]="dialogs $below_camera"
  [app]="app dialogs $below_camera driver/driver_install.h"
)
# Folders whose sources may include Qt, and GStreamer.
qt_folders=" app dialogs res "
gst_folders=" gst "

# The folder a path belongs to: the longest folder name that prefixes it.
folder_of() {
  local path=$1 best="" f
  for f in "${!allowed[@]}"; do
    case "$path" in
      "$f"/*) [ ${#f} -gt ${#best} ] && best=$f ;;
    esac
  done
  echo "$best"
}

# True when the include (a repository path) is on the folder's list: a whole
# folder or one named header.
may_include() {
  local folder=$1 included=$2 entry target
  target=$(folder_of "$included")
  for entry in ${allowed[$folder]}; do
    [ "$entry" = "$included" ] && return 0
    case "$entry" in *.h) continue ;; esac
    [ "$entry" = "$target" ] && return 0
  done
  return 1
}

failures=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r file; do
    [ "$(folder_of "$file")" = "$folder" ] || continue  # a file of a sub-folder
    while IFS= read -r included; do
      if [ -z "$(folder_of "$included")" ]; then
        echo "$file: includes \"$included\", which is in no layer"
        failures=$((failures + 1))
      elif ! may_include "$folder" "$included"; then
        echo "$file: includes \"$included\"; $folder/ may use only: ${allowed[$folder]}"
        failures=$((failures + 1))
      fi
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+\/[^"]+)".*/\1/p' "$file")
    if [[ "$qt_folders" != *" $folder "* ]] &&
       grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]+<Q[A-Za-z]' "$file"; then
      echo "$file: includes Qt; only app/, dialogs/ and res/ may"
      failures=$((failures + 1))
    fi
    if [[ "$gst_folders" != *" $folder "* ]] &&
       grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]+<gst/' "$file"; then
      echo "$file: includes GStreamer; only gst/ may"
      failures=$((failures + 1))
    fi
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done

if [ "$failures" -gt 0 ]; then
  echo "layering check: $failures include(s) outside their folder's allow-list"
  exit 1
fi
echo "layering check: every include is on its folder's allow-list"
