#!/usr/bin/env bash
# retag_frontend.sh: renames the sample front end's files under assets/ to
# "<name>-<tag>.<ext>", the tag being the first 8 characters of the
# URL-safe Base64 of the file's SHA-256, and updates index.html to match.
# Run after editing a file of frontend/assets/.
set -euo pipefail
dir=$(cd "$(dirname "$0")/../frontend" && pwd)
for f in "$dir"/assets/*; do
  base=$(basename "$f")
  ext=${base##*.}
  stem=${base%.*}
  # The tag is the last 8 characters (it may hold a "-" itself).
  name=${stem%?????????}
  tag=$(openssl dgst -sha256 -binary "$f" | base64 | tr '+/' '-_' | cut -c1-8)
  new="$name-$tag.$ext"
  [ "$base" = "$new" ] && continue
  mv "$f" "$dir/assets/$new"
  sed -i "s|/assets/$base\"|/assets/$new\"|g" "$dir/index.html"
done
