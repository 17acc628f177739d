#!/usr/bin/env bash
# Makes the virtual machine the kernel tests boot: Debian's own kernel and
# the modules of its USB serial drivers, in an initramfs with busybox and
# our programs.
#
#   make-guest.sh OUT CACHE PROGRAM...
#
# OUT gets vmlinuz and initrd.gz. CACHE keeps the kernel package, fetched
# once with apt-get download (the version linux-image-amd64 names now) and
# unpacked with dpkg-deb. Each PROGRAM goes to /bin with the libraries ldd
# names for it.
set -euo pipefail
out=$1 cache=$2
shift 2
mkdir -p "$out" "$cache"

# The kernel: the package linux-image-amd64 depends on at this moment.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1
}
fetch() {
  # apt's download user may not write into the build folder.
  (cd "$cache" && apt-get download -q -o APT::Sandbox::User=root "$1")
}
package=$(kernel_package)
unpacked=$cache/$package
if [ -z "$package" ] || [ ! -f "$unpacked/.unpacked" ]; then
  if [ -z "$package" ] || ! ls "$cache/${package}"_*.deb >/dev/null 2>&1; then
    echo "make-guest.sh: fetching ${package:-the kernel} (about 70 MB, once)"
    if [ -z "$package" ] || ! fetch "$package"; then
      # The package lists may be older than the mirror (a security update
      # renames the kernel): once more with fresh ones.
      [ "$(id -u)" -eq 0 ] && apt-get update -qq
      package=$(kernel_package)
      [ -n "$package" ] || { echo "make-guest.sh: apt-cache names no kernel for linux-image-amd64" >&2; exit 1; }
      unpacked=$cache/$package
      fetch "$package"
    fi
    # Only the kernel in use is kept.
    for old in "$cache"/linux-image-*; do
      case $old in "$cache/$package" | "$cache/${package}"_*.deb) ;; *) rm -rf "$old" ;; esac
    done
  fi
  rm -rf "$unpacked"
  dpkg-deb -x "$(ls "$cache/${package}"_*.deb | head -n 1)" "$unpacked"
  touch "$unpacked/.unpacked"
fi
vmlinuz=$(ls "$unpacked"/boot/vmlinuz-* | head -n 1)
modules=$(ls -d "$unpacked"/lib/modules/* | head -n 1)

root=$(mktemp -d "${TMPDIR:-/tmp}/tav-guest.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,root,etc,lib/modules}

cp /bin/busybox "$root/bin/busybox"
for applet in $("$root/bin/busybox" --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done

# The drivers: the USB stack with the FTDI adapter's driver, and virtio for
# the console the tests talk over; each after the modules it names in its
# "depends=", in the order /init loads them.
order=()
add_module() {
  local m=$1 ko d
  for d in "${order[@]}"; do [ "$d" = "$m" ] && return; done
  ko=$(find "$modules" -name "$m.ko" -o -name "${m//_/-}.ko" | head -n 1)
  [ -n "$ko" ] || { echo "make-guest.sh: $m.ko is not in $package" >&2; exit 1; }
  for d in $(strings "$ko" | sed -n 's/^depends=//p' | tr ',' ' '); do add_module "$d"; done
  cp "$ko" "$root/lib/modules/$m.ko"
  order+=("$m")
}
for m in xhci_pci ftdi_sio virtio_pci virtio_console; do add_module "$m"; done
printf '%s\n' "${order[@]}" >"$root/lib/modules/load-order"

for program in "$@"; do
  # Without debug information: the guest unpacks every byte at each boot.
  strip -o "$root/bin/$(basename "$program")" "$program"
  for lib in $(ldd "$program" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
done

echo 'root:x:0:0:root:/root:/bin/sh' >"$root/etc/passwd"
echo 'root:x:0:' >"$root/etc/group"
cp "$(dirname "$0")/guest-init.sh" "$root/init"
cp "$(dirname "$0")/guest-port.sh" "$root/bin/tav-port"
chmod 755 "$root/init" "$root/bin/tav-port"

cp "$vmlinuz" "$out/vmlinuz.new"
(cd "$root" && find . | "$root/bin/busybox" cpio -o -H newc -R 0:0 2>/dev/null) | gzip -1 >"$out/initrd.gz.new"
mv "$out/vmlinuz.new" "$out/vmlinuz"
mv "$out/initrd.gz.new" "$out/initrd.gz"
echo "$package" >"$out/kernel-package"
