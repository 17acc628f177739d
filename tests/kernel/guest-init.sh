#!/bin/sh
# The virtual machine's first process: mounts, loads the drivers, and then
# runs the host's commands from the virtio console, one at a time. Each
# command line is "ID COMMAND"; its output follows, then "@@tav end ID STATUS".
export PATH=/bin HOME=/root XDG_RUNTIME_DIR=/tmp/run
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /tmp
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devpts devpts /dev/pts
mount -t tmpfs tmp /tmp
mkdir -m 700 /tmp/run
while read -r m; do insmod "/lib/modules/$m.ko"; done </lib/modules/load-order
# Under emulation the 16550 may keep the last bytes of a reply in its FIFO
# while the guest idles: hand over every byte at once.
for t in /sys/class/tty/ttyS*/rx_trig_bytes; do
  [ -w "$t" ] && echo 1 >"$t" 2>/dev/null
done
while [ ! -e /dev/hvc0 ]; do sleep 0.1; done
exec </dev/hvc0 >/dev/hvc0 2>&1
# Its settings start afresh at each open: raw from here on.
stty raw -echo
echo "@@tav ready"
while true; do
  while IFS= read -r line; do
    id=${line%% *}
    sh -c "${line#* }" </dev/null
    echo "@@tav end $id $?"
  done
  sleep 1
done
