#!/usr/bin/env bash
# Installs the Debian packages listed in deps/<group>.txt for each group given, only those missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
wanted=()
for group in "$@"; do
    list="$here/deps/$group.txt"
    [ -f "$list" ] || { echo "install-deps: no package list $list" >&2; exit 1; }
    while read -r pkg _; do
        case "$pkg" in ''|'#'*) continue ;; esac
        wanted+=("$pkg")
    done <"$list"
done
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -q
apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
