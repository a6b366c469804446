#!/usr/bin/env bash
# Makes the Brain PC's disk for scripts/vm-test: a Debian 12 system from Debian's own
# packages (debootstrap, then apt-get in the new root), with systemd, logind, polkit, the
# journal, Docker with AppArmor and QEMU's guest agent, and the packages a kavrel-brain
# package needs, so that it installs in a guest that reaches no network.
# Usage (as root): image.sh OUT_DIR PACKAGE...
#   OUT_DIR receives disk.raw, vmlinuz and initrd.img; PACKAGE... are installed besides the
#   base set (the dependencies of the package under test).
set -euo pipefail
out=$1
shift
extra=("$@")

# The archive this machine installs from: its apt sources name it, so nothing else is asked.
mirror() {
    local uri
    uri=$(awk 'tolower($1) == "uris:" { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $0 ~ / bookworm / { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
    echo "$uri"
}

work=$(mktemp -d "$out.work.XXXXXX")
root=$work/root
mounted=()
cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

base=systemd,systemd-sysv,dbus,udev,libpam-systemd,polkitd,kmod,iproute2,procps,
base+=linux-image-amd64,initramfs-tools,qemu-guest-agent,apparmor,busybox-static,ca-certificates
echo "vm image: debootstrap bookworm ($(nproc) cores)"
debootstrap --variant=minbase --include="$base" bookworm "$root" $(mirror) >"$work/debootstrap.log" 2>&1 || {
    tail -30 "$work/debootstrap.log"
    exit 1
}

for fs in proc sys dev; do
    mount --bind "/$fs" "$root/$fs"
    mounted+=("$root/$fs")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No service starts in the build root; the guest starts its own at boot.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }
apt_opts=(-o Acquire::Check-Valid-Until=false -o DPkg::Lock::Timeout=600 -qq)
in_root apt-get "${apt_opts[@]}" update
echo "vm image: apt-get install docker.io ${extra[*]}"
in_root apt-get "${apt_opts[@]}" install -y --no-install-recommends docker.io "${extra[@]}" >"$work/apt.log" 2>&1 || {
    tail -30 "$work/apt.log"
    exit 1
}
in_root apt-get "${apt_opts[@]}" clean
rm -f "$root/usr/sbin/policy-rc.d"
for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}"; done
mounted=()

# The machine itself: a name, its disk, DHCP from QEMU's user network without IPv6 router
# advertisements (wait-online would wait for them), and a resolver on loopback, where
# nothing answers at once (dockerd would otherwise wait on a registry it cannot reach).
echo brain-pc >"$root/etc/hostname"
printf '127.0.0.1 localhost\n127.0.1.1 brain-pc\n::1 localhost\n' >"$root/etc/hosts"
echo 'nameserver 127.0.0.1' >"$root/etc/resolv.conf"
echo '/dev/vda / ext4 rw,errors=remount-ro 0 1' >"$root/etc/fstab"
cat >"$root/etc/systemd/network/50-wired.network" <<'EOF'
[Match]
Name=en* eth*

[Network]
DHCP=ipv4
IPv6AcceptRA=no
LinkLocalAddressing=no
EOF
in_root systemctl enable systemd-networkd.service >/dev/null 2>&1
# Periodic maintenance would only compete with the run for the emulated CPU.
in_root systemctl mask apt-daily.timer apt-daily-upgrade.timer e2scrub_all.timer fstrim.timer \
    man-db.timer >/dev/null 2>&1 || true
in_root passwd -d root >/dev/null
# A root shell on the serial console, for a person looking into a kept guest.
mkdir -p "$root/etc/systemd/system/serial-getty@ttyS0.service.d"
printf '[Service]\nExecStart=\nExecStart=-/sbin/agetty --autologin root --keep-baud 115200 %%I $TERM\n' \
    >"$root/etc/systemd/system/serial-getty@ttyS0.service.d/autologin.conf"
# A persistent journal, as on an installed Debian with systemd-journal's directory.
mkdir -p "$root/var/log/journal"

# A service of the machine's own for the dashboard to control and read: it writes a line
# every two seconds.
cat >"$root/etc/systemd/system/tick.service" <<'EOF'
[Unit]
Description=A line every two seconds

[Service]
ExecStart=/bin/sh -c 'n=0; while :; do n=$((n + 1)); echo "tick $n"; sleep 2; done'

[Install]
WantedBy=multi-user.target
EOF
in_root systemctl enable tick.service >/dev/null 2>&1
# A container image's root from Debian's busybox-static, for `docker import` in the guest:
# no registry is ever asked.
mkdir -p "$work/busybox/bin"
cp "$root/bin/busybox" "$work/busybox/bin/busybox"
chroot "$work/busybox" /bin/busybox --install -s /bin 2>/dev/null ||
    for applet in sh echo sleep cat ls; do ln -s busybox "$work/busybox/bin/$applet"; done
mkdir -p "$root/opt/kavrel-vm"
tar -C "$work/busybox" -cf "$root/opt/kavrel-vm/busybox.tar" .

# A small initrd: the virtio disk and ext4 only (6.5 MB against 36 for all modules).
sed -i 's/^MODULES=.*/MODULES=list/' "$root/etc/initramfs-tools/initramfs.conf"
printf 'virtio_pci\nvirtio_blk\next4\n' >>"$root/etc/initramfs-tools/modules"
kernel=$(basename "$root"/boot/vmlinuz-*)
in_root update-initramfs -c -k "${kernel#vmlinuz-}" >/dev/null 2>&1 ||
    in_root update-initramfs -u -k "${kernel#vmlinuz-}" >/dev/null
cp "$root/boot/$kernel" "$work/vmlinuz"
cp "$root/boot/initrd.img-${kernel#vmlinuz-}" "$work/initrd.img"

echo "vm image: mkfs.ext4 ($(du -sm "$root" | cut -f1) MB)"
mkfs.ext4 -q -F -L brain-pc -d "$root" "$work/disk.raw" 4G
mkdir -p "$out"
mv "$work/disk.raw" "$work/vmlinuz" "$work/initrd.img" "$out/"
