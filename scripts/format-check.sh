#!/usr/bin/env bash
# Checks every C and C++ source of the repository against .clang-format and
# changes nothing: lists the files clang-format would change and fails if
# there are any. To apply the style to a file: clang-format-14 -i FILE.
#
#   scripts/format-check.sh [FILE...]     (default: every tracked .c .cpp .h)
set -euo pipefail
cd "$(dirname "$0")/.."

cf=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$cf" ] || { echo "format-check: clang-format-14 not found (apt-get install clang-format-14)" >&2; exit 1; }
"$cf" --version | grep -q 'version 14\.' ||
  echo "format-check: warning: $("$cf" --version) is not clang-format 14; its output may differ" >&2

if [ $# -gt 0 ]; then
  files=("$@")
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
fi

bad=0
for f in "${files[@]}"; do
  if ! "$cf" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "format-check: $f differs from .clang-format"
    bad=$((bad + 1))
  fi
done
if [ "$bad" -gt 0 ]; then
  echo "format-check: $bad of ${#files[@]} files need clang-format-14 -i" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files formatted"
