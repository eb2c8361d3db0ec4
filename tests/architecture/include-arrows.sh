#!/usr/bin/env bash
# The arrows of docs/architecture.md, checked on the include lines: a folder may include its
# own headers and those of the folders listed for it here, nothing else. Every library exports
# src/ as a whole, so without this check a wrong arrow would compile.
#   include-arrows.sh SOURCE_DIR
set -euo pipefail
cd "$1"

declare -A allowed=(
    [src/model]=""
    [src/protocol]="model"
    [src/platform]="model"
    [src/alerts]="model"
    [src/artwork]="model"
    [src/bundle]="protocol model"
    [src/service]="protocol platform model"
    [src/update]="service bundle platform protocol model"
    [src/state]="service update alerts bundle platform protocol model"
    [src/tray]="state artwork service update alerts bundle platform protocol model"
    [src/settings]="state artwork service update alerts bundle platform protocol model"
    [src/app]="tray settings state artwork service update alerts bundle platform protocol model"
    [server]="protocol model"
    [tools/release]="bundle protocol model"
)
folders="model protocol platform service alerts bundle update state artwork tray settings app"

status=0
for place in "${!allowed[@]}"; do
    own=${place#src/}
    while IFS=: read -r file line text; do
        target=$(sed -E 's/^#include "([a-z]+)\/.*/\1/' <<<"$text")
        [ "$target" = "$own" ] && continue
        case " ${allowed[$place]} " in *" $target "*) continue ;; esac
        echo "$file:$line: $place may not include $target/ ($text)"
        status=1
    done < <(grep -rnE "^#include \"($(tr ' ' '|' <<<"$folders"))/" "$place" || true)
done
[ $status = 0 ] && echo "every include follows the arrows"
exit $status
