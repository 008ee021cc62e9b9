#!/usr/bin/env bash
# Runs a command as root inside the suite's Debian 13 tree (scripts/debian13-tree.sh makes it).
#   in-debian13-tree.sh [--root ROOT] [--src DIR] [--cd DIR] [--host-network] CMD...
# The checkout DIR (default: this script's) is at /src inside, read-only; the command starts in
# --cd (default /src). Everything is mounted in a private mount namespace, so nothing stays
# mounted after it; a pid namespace of its own ends whatever the command leaves running; /run,
# /tmp, /dev/shm and /var/lib/xkb (where the tree has it) are its own, and unless --host-network
# so is its network namespace, with only loopback: X servers and buses (sockets in /tmp, abstract
# ones) started in one run cannot meet the host's or another run's. The environment is a clean
# one.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${PKTRAISE_DEBIAN13_CACHE:-/var/cache/pktraise-tests/debian13}
root=$cache/root
src=$here
dir=/src
network=--net
while [ $# -gt 0 ]; do
    case "$1" in
        --root) root=$2; shift 2 ;;
        --src) src=$(cd "$2" && pwd); shift 2 ;;
        --cd) dir=$2; shift 2 ;;
        --host-network) network=; shift ;;
        --) shift; break ;;
        -*) echo "in-debian13-tree: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || set -- bash
[ "$(id -u)" -eq 0 ] || { echo "in-debian13-tree: needs root (chroot and namespaces)" >&2; exit 1; }
[ -x "$root/usr/bin/env" ] || { echo "in-debian13-tree: no tree at $root (scripts/debian13-tree.sh makes it)" >&2; exit 1; }

# While any command runs in it the tree is not replaced (the rebuild takes this lock exclusively).
lock=$(dirname "$root")/tree.lock
if [ -e "$lock" ]; then
    exec 9<"$lock"
    flock -s 9
fi

exec unshare --mount --propagation private --pid --fork --kill-child $network bash -c '
set -e
root=$1; src=$2; dir=$3; private_network=$4; shift 4
# The root a mount point of its own: `ip netns` remounts / as a slave, which needs one.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
if [ -n "$private_network" ]; then
    ip link set lo up
    # sysfs shows the network namespace it was mounted in.
    mount -t sysfs sysfs "$root/sys"
    [ ! -d /sys/fs/cgroup ] || mount --rbind /sys/fs/cgroup "$root/sys/fs/cgroup"
else
    mount --rbind /sys "$root/sys"
fi
mount --rbind /dev "$root/dev"
mkdir -p "$root/dev/shm" "$root/src"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount -t tmpfs -o mode=755 tmpfs "$root/run"
# X servers take a display whose lock in /tmp names no live process, and from another pid
# namespace none is live: each run its own /tmp, as it has its own sockets.
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
# As a booted system has them (systemd-tmpfiles): owned by root, open to every user. Without
# them mutter, started as a user, finds no socket folder it may use for XWayland.
mkdir -m 1777 "$root/tmp/.X11-unix" "$root/tmp/.ICE-unix"
# An X server compiles its keymap into /var/lib/xkb/server-DISPLAY.xkm and deletes it once
# loaded: two runs at once, each on display 0, took the file from one another (Xvfb: "Failed to
# compile keymap", 2 to 4 starts in 48 with twelve runs side by side). A tree without the X
# server (a fresh one, while its packages go in) has no such folder, and no keymaps to keep apart.
[ ! -d "$root/var/lib/xkb" ] || mount -t tmpfs -o mode=755 tmpfs "$root/var/lib/xkb"
mkdir -p "$root/run/lock" "$root/run/netns"
mount --bind "$src" "$root/src"
mount -o remount,bind,ro "$root/src"
cd "$root"
# Not exec: this shell stays the first process of the namespace, which reaps what the command
# orphans.
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
    bash -c "cd \"\$0\" && exec \"\$@\"" "$dir" "$@" || exit $?
' bash "$root" "$src" "$dir" "$network" "$@"
