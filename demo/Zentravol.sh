#!/bin/sh
# shellcheck disable=SC2317  # the item functions are called through results()
# Launcher script of the zentravol menu: called as ./Zentravol.sh menuN (N = 0 to 9)
# from the menu's directory. Items that end in a results list write their output to
# RESULTS; menu0, menu6 and menu7 leave a still picture in SNAPSHOT.
# Everything here is read-only for the machine except those two files (and mesaj.txt,
# which tells when RESULTS belongs to another user and cannot be replaced).

RESULTS=/tmp/zentravol.tmp
SNAPSHOT=/PLUGINS/WebCamHttp/WebCam/SpcaPict.jpg
WIDTH=70        # characters that fit on a row of the results list
HERE=$(cd "$(dirname "$0")" && pwd)

have() { command -v "$1" >/dev/null 2>&1; }

# The menu looks at RESULTS about a second after it started us and reads it soon
# after; an old file must be gone before then, and the new one appears whole.
#
# In the sticky /tmp a file of another user (root trying the menu first) can be neither
# removed nor renamed over, and we never write into it, even when all may: its owner would
# read our list and could rewrite it before the menu reads it. Nothing then changes it and
# the menu shows it again (root's) or nothing (another user's): standard error and the
# message panel (mesaj.txt) say so, until a run replaces it. A file of our own that stays
# (a /tmp we may not write) gets the list written into it, with a note on top.
MODE=replace
forget_results() {
    MODE=replace
    rm -f "$RESULTS" 2>/dev/null
    if [ ! -e "$RESULTS" ] && [ ! -L "$RESULTS" ]; then
        panel_note off
    elif [ -f "$RESULTS" ] && [ ! -L "$RESULTS" ] && [ -O "$RESULTS" ] && [ -w "$RESULTS" ]; then
        MODE=in-place
        write_in_place /dev/null
        panel_note off
    else
        MODE=stuck
        echo "Zentravol.sh: $RESULTS belongs to $(owner) and cannot be replaced by" \
            "$(me): the menu shows older results or none. As root: rm $RESULTS" >&2
        panel_note on
    fi
}
results() {
    [ "$MODE" = stuck ] && return 0
    tmp=$(mktemp /tmp/zentravol.XXXXXX) || return 0
    {
        if [ "$MODE" = in-place ]; then
            echo "NOTE: $RESULTS could not be replaced;"
            echo "this list was written into it. As root: rm $RESULTS"
            echo
        fi
        "$@"
    } 2>&1 | expand | cut -c1-"$WIDTH" > "$tmp"
    chmod 644 "$tmp"
    if [ "$MODE" = in-place ]; then
        write_in_place "$tmp"
    elif ! mv -f "$tmp" "$RESULTS" 2>/dev/null; then
        echo "Zentravol.sh: $RESULTS could not be replaced" >&2
    fi
    rm -f "$tmp"
}
# Without O_CREAT (dd's nocreat), which the kernel may refuse on another user's file in
# /tmp; one write of the whole list.
write_in_place() {
    dd if="$1" of="$RESULTS" bs=1M conv=nocreat status=none 2>/dev/null ||
        cat "$1" > "$RESULTS" 2>/dev/null
}
owner() { stat -c %U "$RESULTS" 2>/dev/null || echo "another user"; }
me() { id -un 2>/dev/null || id -u; }

# panel_note on|off: the three lines on top of mesaj.txt that tell why the list was an
# old one, between two comment lines that the menu skips; off takes them away again.
PANEL=$HERE/mesaj.txt
NOTE_BEGIN="# Zentravol.sh: why the list was an old one (taken away when it is new)"
NOTE_END="# Zentravol.sh: end of the note"
panel_note() {
    [ -f "$PANEL" ] && [ -w "$PANEL" ] || return 0
    if grep -qxF "$NOTE_BEGIN" "$PANEL"; then [ "$1" = off ] || return 0
    else [ "$1" = on ] || return 0; fi
    new=$(mktemp /tmp/zentravol-panel.XXXXXX) || return 0
    if [ "$1" = on ]; then
        {
            echo "$NOTE_BEGIN"
            echo "OLD LIST: $RESULTS belongs to $(owner);"
            echo "user $(me) cannot replace it. As root:"
            echo "rm $RESULTS"
            echo "$NOTE_END"
            cat "$PANEL"
        } > "$new"
    else
        awk -v a="$NOTE_BEGIN" -v b="$NOTE_END" '$0 == a { skip = 1 } !skip { print } $0 == b { skip = 0 }' \
            "$PANEL" > "$new"
    fi
    cat "$new" > "$PANEL"
    rm -f "$new"
}

# One still picture into SNAPSHOT: from a camera when one is attached and a tool can
# read it, else the next of the demo frames. Quiet when the folder is not writable.
snapshot() {
    dir=$(dirname "$SNAPSHOT")
    mkdir -p "$dir" 2>/dev/null
    [ -d "$dir" ] && [ -w "$dir" ] || return 0
    tmp="$dir/.SpcaPict.$$.jpg"
    SOURCE=
    if [ -c /dev/video0 ] && have ffmpeg &&
        timeout 5 ffmpeg -loglevel quiet -nostdin -y -f v4l2 -i /dev/video0 \
            -frames:v 1 -vf scale=640:-2 "$tmp" && [ -s "$tmp" ]; then
        SOURCE="camera (ffmpeg)"
    elif [ -c /dev/video0 ] && have fswebcam &&
        timeout 5 fswebcam -q --no-banner -r 640x480 "$tmp" && [ -s "$tmp" ]; then
        SOURCE="camera (fswebcam)"
    else
        set -- "$HERE"/webcam/frame*.jpg
        [ -f "$1" ] || { rm -f "$tmp"; return 0; }
        # a new frame about every 0.3 s, whatever the caller's pace
        t=$(date +%s%N | cut -c1-11)
        case $t in *[!0-9]*|'') t=$(date +%s) ;; esac
        shift $(( (t / 3) % $# ))
        cp "$1" "$tmp" 2>/dev/null || { rm -f "$tmp"; return 0; }
        SOURCE="demo frame $(basename "$1")"
    fi
    mv -f "$tmp" "$SNAPSHOT" 2>/dev/null || rm -f "$tmp"
}

system_summary() {
    echo "Host      $(hostname 2>/dev/null || cat /proc/sys/kernel/hostname)"
    [ -r /etc/os-release ] && . /etc/os-release && echo "System    ${PRETTY_NAME:-$NAME}"
    echo "Kernel    $(uname -srm)"
    model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
    echo "CPU       $(getconf _NPROCESSORS_ONLN 2>/dev/null) x ${model:-$(uname -m)}"
    read -r l1 l5 l15 _ < /proc/loadavg && echo "Load      $l1 $l5 $l15 (1, 5, 15 min)"
    awk '/^MemTotal/ {printf "Memory    %d MiB\n", $2 / 1024}' /proc/meminfo
    echo "Uptime    $(pretty_uptime)"
    echo "User      $(id -un 2>/dev/null || id -u) in $HERE"
    echo "Shell     $(readlink /bin/sh 2>/dev/null || echo /bin/sh)"
}

pretty_uptime() {
    awk '{ s = int($1); d = int(s / 86400); h = int(s % 86400 / 3600); m = int(s % 3600 / 60);
           printf "%d days, %d:%02d (h:min)\n", d, h, m }' /proc/uptime
}

disk() {
    echo "Disk space of the mounted file systems"
    df -hP -x tmpfs -x devtmpfs -x squashfs -x overlay 2>/dev/null || df -hP
    echo
    echo "Largest entries in $HERE"
    du -sh "$HERE"/* 2>/dev/null | sort -rh | head -n 5
}

memory() {
    if have free; then
        free -h
    else
        awk '/^(MemTotal|MemFree|MemAvailable|Buffers|Cached|SwapTotal|SwapFree):/ {
                 printf "%-14s %8d MiB\n", $1, $2 / 1024 }' /proc/meminfo
    fi
    echo
    echo "Biggest processes (resident memory)"
    for f in /proc/[0-9]*/status; do
        awk '/^Name:/ {n = $2} /^Pid:/ {p = $2} /^VmRSS:/ {r = $2}
             END { if (r) printf "%8d KiB  %6d  %s\n", r, p, n }' "$f" 2>/dev/null
    done | sort -rn | head -n 15
}

network() {
    echo "Network addresses"
    if have ip; then
        ip -brief address show 2>/dev/null
    else
        for i in /sys/class/net/*; do
            echo "$(basename "$i")  $(cat "$i/operstate" 2>/dev/null)  $(cat "$i/address" 2>/dev/null)"
        done
        echo "IP: $(hostname -I 2>/dev/null)"
    fi
    echo
    if have ip; then
        echo "Routes"
        ip route show 2>/dev/null | head -n 6
        echo
    fi
    echo "Webcam picture: on, top right, renewed on every pass of the menu."
    echo "ENTER on items 1-3 or 6-9 turns it off."
}

processes() {
    if have ps; then
        ps -eo pid,user:10,pcpu,pmem,comm --sort=-pcpu 2>/dev/null | head -n 60
    else
        echo "  PID  NAME"
        for d in /proc/[0-9]*; do
            printf '%5s  %s\n' "${d#/proc/}" "$(cat "$d/comm" 2>/dev/null)"
        done | sort -n | head -n 60
    fi
}

date_uptime() {
    echo "Local time   $(date '+%A %d %B %Y, %H:%M:%S %Z')"
    echo "UTC          $(date -u '+%Y-%m-%d %H:%M:%S')"
    echo "Up for       $(pretty_uptime)"
    read -r l1 l5 l15 _ < /proc/loadavg && echo "Load         $l1 $l5 $l15"
    if have who; then echo "Logged in    $(who 2>/dev/null | wc -l) session(s)"; fi
}

kernel_log() {
    echo "Kernel log, last lines"
    if dmesg >/dev/null 2>&1; then
        dmesg 2>/dev/null | tail -n 40
    elif have journalctl && journalctl -k -n 1 --no-pager -q >/dev/null 2>&1; then
        journalctl -k -n 40 --no-pager -q -o short 2>/dev/null
    elif [ -r /var/log/kern.log ]; then
        tail -n 40 /var/log/kern.log
    else
        echo "(not readable by $(id -un 2>/dev/null || id -u): run the menu as root)"
    fi
}

snapshot_report() {
    snapshot
    if [ -f "$SNAPSHOT" ]; then
        echo "New snapshot saved: $SNAPSHOT"
        echo "Source: ${SOURCE:-unknown}"
        echo "Size: $(wc -c < "$SNAPSHOT") bytes, $(date '+%H:%M:%S')"
        echo "The picture shown was the one before it; item 6 shows the new one."
    else
        echo "No snapshot: $(dirname "$SNAPSHOT") cannot be written."
    fi
}

case $1 in
    menu0) snapshot ;;
    menu1) forget_results; results system_summary ;;
    menu2) forget_results; results disk ;;
    menu3) forget_results; results memory ;;
    menu4) forget_results; results network ;;
    menu5) forget_results; results processes ;;
    menu6) snapshot ;;
    menu7) forget_results; results snapshot_report ;;
    menu8) forget_results; results date_uptime ;;
    menu9) forget_results; results kernel_log ;;
    *) echo "usage: $0 menu0..menu9" >&2; exit 2 ;;
esac
exit 0
