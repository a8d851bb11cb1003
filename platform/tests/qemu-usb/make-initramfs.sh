#!/usr/bin/env bash
# Builds the guest's initramfs: busybox, the guest program and every shared
# library it loads (found with ldd, at the same paths), udevd (libusb's
# hot-plug listens to it), the USB host modules of the kernel with their
# dependencies first, and /init.
# Usage: make-initramfs.sh <output> <program> <modules dir> <busybox> <udevd> <init>
set -euo pipefail
output=$1 program=$2 modules=$3 busybox=$4 udevd=$5 init=$6

stage=$(mktemp -d "${output}.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage"/{bin,dev,proc,sys,run,tmp,etc,lib/modules}
install -m 755 "$busybox" "$stage/bin/busybox"
install -m 755 "$init" "$stage/init"
install -m 755 "$program" "$stage/bin/usb-mtp-guest"
install -D -m 755 "$udevd" "$stage$udevd"

# Each library at the path the loader finds it; debug sections stripped.
for binary in "$program" "$udevd"; do
  ldd "$binary" | awk '/=> \//{print $3} /^\t\/[^ ]+ \(/{print $1}'
done | sort -u | while read -r library; do
  install -D -m 755 "$library" "$stage$library"
  strip --strip-debug "$stage$library" 2>/dev/null || true
done
strip --strip-debug "$stage/bin/usb-mtp-guest"

# The xHCI and EHCI host drivers and what they need, dependencies first.
order=()
add_module() {
  local name=$1 line dep
  for dep in "${order[@]}"; do [ "$dep" = "$name" ] && return 0; done
  line=$(grep -E "^([^:]*/)?${name}:" "$modules/modules.dep") || { echo "no module $name" >&2; exit 1; }
  for dep in ${line#*:}; do add_module "$dep"; done
  order+=("${line%%:*}")
}
add_module "kernel/drivers/usb/host/xhci-pci.ko"
add_module "kernel/drivers/usb/host/ehci-pci.ko"
for module in "${order[@]}"; do
  install -D -m 644 "$modules/$module" "$stage/lib/modules/$module"
  echo "/lib/modules/$module" >>"$stage/etc/modules"
done

(cd "$stage" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --quiet) | gzip -1 >"$output.tmp"
mv "$output.tmp" "$output"
