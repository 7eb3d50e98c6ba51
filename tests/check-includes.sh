#!/bin/sh
# The include arrows of the layout: each folder may include only the folders listed for it
# (and itself). Quoted includes only; system headers are not looked at.
#   check-includes.sh SOURCE_DIR
set -eu
root=${1:-.}

# folder          what it may include. The layer's folders: api over draw and server, server over
# the backends (desktop, box, headless), every one over base, base over nothing but nx.h; none
# reaches back, so no two folders call each other. Its tests may use every part of it.
allowed() {
    case $1 in
    nx)           echo "nx" ;;
    nx/base)      echo "nx nx/base" ;;
    nx/draw)      echo "nx nx/base nx/draw" ;;
    nx/desktop)   echo "nx nx/base nx/desktop" ;;
    nx/box)       echo "nx nx/base nx/box" ;;
    nx/headless)  echo "nx nx/base nx/headless" ;;
    nx/server)    echo "nx nx/base nx/server nx/desktop nx/box nx/headless" ;;
    nx/api)       echo "nx nx/base nx/api nx/draw nx/server nx/headless" ;;
    nx/tests)     echo "nx nx/base nx/api nx/draw nx/server nx/desktop nx/box nx/headless nx/tests" ;;
    src/display)  echo "nx display" ;;
    src/files)    echo "files" ;;
    src/screens)  echo "nx display files screens voice" ;;
    src/snapshot) echo "nx display files snapshot" ;;
    src/voice)    echo "voice" ;;
    src/control)  echo "nx display files screens snapshot voice control" ;;
    esac
}

# The folder a quoted include names: "files/files.h" is files, "base/queue.h" the layer's
# nx/base; "nx.h" is nx; a header beside the includer is its own folder.
target_of() {
    inc=$1 dir=$2 here=$3   # here: the includer's own directory
    case $dir in
    nx|nx/*)
        case $inc in
        nx.h) echo nx ;;
        ../*|*/../*) echo outside ;;   # the layer's own includes name their folder
        api/*|draw/*|server/*|desktop/*|box/*|headless/*|base/*) echo "nx/${inc%%/*}" ;;
        */*) echo outside ;;
        *) echo "$dir" ;;   # beside it, or made by the build (xdg-shell's client code)
        esac
        return ;;
    esac
    case $inc in
    ../*|*/../*)   # by where it leads
        real=$(realpath -m "$here/$inc"); top=$(realpath "$root")
        case $real in
        "$top"/nx/*) echo nx ;;
        "$top"/src/*) real=${real#"$top"/src/}; echo "${real%%/*}" ;;
        *) echo outside ;;
        esac ;;
    */*) case ${inc%%/*} in
         display|files|screens|snapshot|voice|control|src) echo "${inc%%/*}" ;;
         *) basename "$dir" ;;   # a folder of its own, such as tests/ of the layer
         esac ;;
    *)   if [ -e "$root/$dir/$inc" ]; then basename "$dir"; else echo nx; fi ;;
    esac
}

bad=0
for dir in nx nx/base nx/draw nx/desktop nx/box nx/headless nx/server nx/api nx/tests \
           src/display src/files src/screens src/snapshot src/voice src/control; do
    ok=$(allowed "$dir")
    # The layer's tests with their helpers, every file under it; any other folder, its own.
    if [ "$dir" = nx/tests ]; then files=$(find "$root/nx/tests" -name '*.h' -o -name '*.cpp'); else
        files=$(ls "$root/$dir"/*.h "$root/$dir"/*.cpp 2>/dev/null || true); fi
    for f in $files; do
        grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$f" | while IFS= read -r line; do
            inc=$(printf '%s\n' "$line" | sed 's/.*"\(.*\)".*/\1/')
            to=$(target_of "$inc" "$dir" "$(dirname "$f")")
            case " $ok " in
            *" $to "*) ;;
            *) echo "${f#$root/}:${line%%:*}: includes \"$inc\" ($to), against the arrows"; echo x ;;
            esac
        done
    done
done | {
    while IFS= read -r out; do
        [ "$out" = x ] && bad=1 || echo "$out"
    done
    if [ "$bad" = 1 ]; then exit 1; fi
    echo "include arrows: every folder includes only what it may"
}
