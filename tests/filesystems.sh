#!/usr/bin/env bash
# Runs the whole road on the disks users write to besides the usual Linux
# ones: FAT through fusefat, exFAT through FUSE, NTFS through ntfs-3g, and
# tmpfs. Each result must be byte for byte what the same road gives in a
# plain folder.
#
# Usage: tests/filesystems.sh BUILD_DIR
# Exits 77 (skipped) without root, /dev/fuse or the file-system tools.
set -euo pipefail

build=$(cd "$1" && pwd)
skip() { echo "skipped: $*"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "needs root, to mount the disks"
[[ -c /dev/fuse ]] || skip "needs /dev/fuse"
for tool in mkfs.vfat fusefat mkfs.exfat mount.exfat-fuse mkfs.ntfs ntfs-3g fusermount; do
    command -v "$tool" >/dev/null ||
        skip "$tool is missing (apt-get install dosfstools fusefat exfat-fuse exfatprogs ntfs-3g)"
done
export PATH="$build:$build/tools:$PATH"

work=$(mktemp -d)
mounts=()
loops=()
cleanup() {
    for mount in "${mounts[@]}"; do
        fusermount -u "$mount" 2>/dev/null || umount "$mount" 2>/dev/null || true
    done
    for device in "${loops[@]}"; do
        losetup --detach "$device" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "filesystems: $*" >&2; exit 1; }

# The road: relief to a new output, over an existing one and in place;
# anaglyph_init twice; anaglyph_merge. fusefat cannot truncate and rewrite a
# large existing file, so each view arrives as a new file.
road() {
    (
        set -e
        cd "$1"
        cp "$work/dem.raw" dem.raw
        printf 'dem.raw new.raw b 10\n' | relief >/dev/null
        head -c 5000 "$work/dem.raw" >existing.raw
        printf 'dem.raw existing.raw t -4\n' | relief >/dev/null
        cp "$work/dem.raw" in-place.raw
        printf 'in-place.raw in-place.raw r 7\n' | relief >/dev/null
        cp "$work/left.raw" per.out
        anaglyph_init
        anaglyph_init
        rm per.out
        cp "$work/right.raw" per.out
        anaglyph_merge
    ) || fail "the road failed on $2"
    for file in new.raw existing.raw in-place.raw anaglyph; do
        cmp -s "$1/$file" "$work/plain/$file" || fail "$file differs on $2"
    done
    leftovers=$(ls -A "$1" | grep -v -x -e dem.raw -e new.raw -e existing.raw -e in-place.raw -e per.out -e anaglyph || true)
    [[ -z $leftovers ]] || fail "left behind on $2: $leftovers"
    echo "filesystems: $2 ok"
}

cd "$work"
raster_terrain dem.raw
raster_views pair dem.raw >/dev/null
mkdir plain
road "$work/plain" "a plain folder" >/dev/null

# Makes a 64 MiB image with MAKE and mounts it with MOUNT, through a loop
# device where the driver wants a block device.
mount_image() {  # NAME file|loop MAKE... -- MOUNT...
    local name=$1 how=$2 image=$work/$1.img mount=$work/$1
    shift 2
    mkdir "$mount"
    truncate -s 64M "$image"
    local make=()
    while [[ $1 != -- ]]; do make+=("$1"); shift; done
    shift
    "${make[@]}" "$image" >/dev/null 2>&1 || fail "cannot make the $name image"
    local device=$image
    if [[ $how == loop ]]; then
        device=$(losetup --find --show "$image") || skip "no loop device for the $name image"
        loops+=("$device")
    fi
    "$@" "$device" "$mount" >/dev/null 2>&1 || fail "cannot mount the $name image"
    mounts+=("$mount")
}

mount_image fat file mkfs.vfat -- fusefat -o rw+
road "$work/fat" "FAT (fusefat)"
mount_image exfat loop mkfs.exfat -- mount.exfat-fuse
road "$work/exfat" "exFAT (FUSE)"
mount_image ntfs file mkfs.ntfs -F -Q -- ntfs-3g
road "$work/ntfs" "NTFS (ntfs-3g)"
mkdir "$work/tmpfs"
mount -t tmpfs -o size=64M tmpfs "$work/tmpfs" || fail "cannot mount a tmpfs"
mounts+=("$work/tmpfs")
road "$work/tmpfs" "tmpfs"
