#!/bin/sh
# The compiler launcher of App's layers and of the platform library (cmake/layers.cmake):
# runs the compile, then reads the dependency file the compiler wrote (-MF) and fails the
# compile when the object depends on a file of a higher layer, however it was reached (the
# include path, a relative include, another header), or, in a layer without widgets, on a
# Qt Widgets header. The rules file maps folders of the source tree to layers.
#
#   check_layer_deps.sh <rules file> <layer> <compiler command...>
set -u
rules=$1
layer=$2
shift 2

depfile=
object=
prev=
for arg in "$@"; do
  case $prev in
    -MF) depfile=$arg ;;
    -o) object=$arg ;;
  esac
  prev=$arg
done

"$@" || exit $?
[ -n "$depfile" ] && [ -f "$depfile" ] || exit 0

# Every file the object depends on, with its real path (relative includes and the
# platform's include link resolved).
deps=$(sed -e 's/^[^:]*://' -e 's/\\$//' "$depfile" | tr ' ' '\n' | sed '/^$/d' | xargs realpath -m --)
violations=$(printf '%s\n' "$deps" | awk -v rules="$rules" -v layer="$layer" '
  BEGIN {
    while ((getline line < rules) > 0) {
      n = split(line, f, " ")
      if (f[1] == "layer") { rank[f[2]] = f[3]; widgets[f[2]] = f[4] }
      else if (f[1] == "path") { prefixes[++count] = f[2]; owner[count] = f[3] }
      else if (f[1] == "widgets") { widgetDirs[++widgetCount] = f[2] }
    }
    mine = rank[layer]
  }
  {
    best = 0; bestLength = 0
    for (i = 1; i <= count; i++) {
      p = prefixes[i]
      if (length(p) > bestLength && ($0 == p || substr($0, 1, length(p) + 1) == p "/")) {
        best = i; bestLength = length(p)
      }
    }
    if (best && rank[owner[best]] > mine) print $0 " (" owner[best] ")"
    else if (!widgets[layer])
      for (i = 1; i <= widgetCount; i++)
        if (substr($0, 1, length(widgetDirs[i]) + 1) == widgetDirs[i] "/") { print $0 " (Qt Widgets)"; break }
  }')
[ -z "$violations" ] && exit 0

# The sources of the object: the one compiled, or the files of a unity batch.
source=
prev=
for arg in "$@"; do
  [ "$prev" = -c ] && source=$arg
  prev=$arg
done
sources=$source
case $source in
  */unity/*) sources=$(cd "$(dirname "$source")" && sed -n 's/^#include "\(.*\)"$/\1/p' "$source" | xargs realpath -m --) ;;
esac
# Those that name one of the files themselves, where any does.
names=$(printf '%s\n' "$violations" | sed -e 's/ (.*//' -e 's|.*/||' | sort -u)
named=$(printf '%s\n' "$sources" | while read -r s; do
  printf '%s\n' "$names" | while read -r n; do grep -qF "$n" "$s" 2>/dev/null && { echo "$s"; break; }; done
done)
[ -n "$named" ] && sources=$named
{
  echo "error: the $layer layer depends on files of a layer above it or of Qt Widgets:"
  printf '%s\n' "$violations" | sed 's/^/  /'
  echo "compiled from:"
  printf '%s\n' "$sources" | sed 's/^/  /'
  echo "(the layers and what each may include: docs/architecture.md)"
} >&2
[ -n "$object" ] && rm -f "$object"
exit 1
