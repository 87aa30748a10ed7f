#!/usr/bin/env bash
# The folders are layers: a file includes headers of its own folder and of the
# folders below it, never of one above, and every include of the project's
# own headers names its folder.
#   test_layers.sh SOURCE_DIR
set -euo pipefail
cd "$1"
layers=(core device settings cycle schedule net engine "resources widgets" ui app)
declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

failures=0
for folder in "${!rank[@]}"; do
  while IFS=: read -r file line text; do
    header=$(sed -E 's/.*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/' <<<"$text")
    [[ $header == *.moc ]] && continue
    target=${header%%/*}
    if [[ $header != */* || -z ${rank[$target]+x} ]]; then
      echo "$file:$line: include does not name a layer folder: $header"
      failures=$((failures + 1))
    elif [[ $target != "$folder" && ${rank[$target]} -ge ${rank[$folder]} ]]; then
      echo "$file:$line: $folder includes $header from a layer at or above its own"
      failures=$((failures + 1))
    fi
  done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$folder"/*.h "$folder"/*.cpp 2>/dev/null || true)
done
[[ $failures -eq 0 ]] || exit 1
echo "PASS: ${#rank[@]} folders, no include climbs a layer"
