#!/usr/bin/env python3
"""The virtual machine of the kernel tests, from the host's side.

One guest serves a group of tests: `boot` starts QEMU (TCG, q35) in the
background with the kernel and initramfs that make-guest.sh made, a
virtio console the tests run commands over, USB cables (usb-redir devices
on an xHCI controller, each a unix socket ta-sim --usb attaches to) and a
16550 UART (isa-serial, the guest's ttyS0, on a socket of its own). Its
sockets and process id stay in the group's folder, where the tests find
them; `halt` ends it.

    guest.py boot DIR --kernel VMLINUZ --initrd INITRD [--cables N]
    guest.py run DIR COMMAND...
    guest.py halt DIR

Nothing here opens a serial device of the host: the guest's console is
hvc0 (virtio), and its ttyS0 is the isa-serial behind DIR/uart.sock.
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import time

READY = b"@@tav ready"


class GuestError(Exception):
    pass


def _connect(path, limit):
    deadline = time.monotonic() + limit
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return s
        except (FileNotFoundError, ConnectionRefusedError):
            s.close()
            if time.monotonic() > deadline:
                raise GuestError(f"no socket at {path} after {limit} s")
            time.sleep(0.05)


class Guest:
    """A booted guest, known by its folder."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        with open(os.path.join(self.folder, "state.json")) as f:
            self.state = json.load(f)
        self._console = None
        self._pending = b""
        self._next_id = int(time.time() * 1000) % 1000000

    def cable(self, n):
        """The socket of the n-th USB cable (ta-sim --usb)."""
        return os.path.join(self.folder, f"usb{n}.sock")

    @property
    def uart(self):
        """The socket of the guest's ttyS0 (isa-serial)."""
        return os.path.join(self.folder, "uart.sock")

    def alive(self):
        try:
            os.kill(self.state["pid"], 0)
            return True
        except ProcessLookupError:
            return False

    def _open(self):
        if self._console is None:
            self._console = _connect(os.path.join(self.folder, "console.sock"), 30)
        return self._console

    def close(self):
        if self._console is not None:
            self._console.close()
            self._console = None

    def run(self, command, limit=600, echo=None):
        """Runs `command` with the guest's sh; returns (status, output).

        Waits up to `limit` seconds: a guest under emulation on a busy
        machine is slow, and a limit is there only to end a hang."""
        con = self._open()
        self._next_id += 1
        tag = str(self._next_id)
        con.sendall(f"{tag} {command}\n".encode())
        end = f"@@tav end {tag} ".encode()
        deadline = time.monotonic() + limit
        out = b""
        while True:
            at = self._pending.find(end)
            if at >= 0:
                nl = self._pending.find(b"\n", at)
                if nl >= 0:
                    status = int(self._pending[at + len(end):nl])
                    out = self._pending[:at]
                    self._pending = self._pending[nl + 1:]
                    # The end of a command someone else sent before (a row
                    # cut off by its time limit) is not ours.
                    earlier = out.rfind(b"@@tav end ")
                    if earlier >= 0:
                        out = out[out.find(b"\n", earlier) + 1:]
                    return status, out.decode("utf-8", "replace")
            left = deadline - time.monotonic()
            if left <= 0:
                raise GuestError(f"no end of {command!r} after {limit} s; so far:\n"
                                 + self._pending.decode("utf-8", "replace")[-3000:])
            if not self.alive():
                raise GuestError("the virtual machine has ended; its log:\n" + self.log_tail())
            con.settimeout(min(left, 1.0))
            try:
                piece = con.recv(65536)
            except socket.timeout:
                continue
            if not piece:
                raise GuestError("the console closed")
            if echo:
                echo(piece)
            self._pending += piece
            # Output of commands ended before we connected is nobody's.
            if READY in self._pending:
                self._pending = self._pending[self._pending.rfind(READY) + len(READY):]

    def check(self, command, limit=600):
        status, out = self.run(command, limit)
        if status != 0:
            raise GuestError(f"{command!r} ended {status}:\n{out}")
        return out

    def log_tail(self, n=40):
        try:
            with open(os.path.join(self.folder, "qemu.log"), errors="replace") as f:
                return "".join(f.readlines()[-n:])
        except OSError:
            return "(no log)"


def qemu_command(folder, kernel, initrd, cables, memory=384):
    cmd = ["qemu-system-x86_64", "-M", "q35", "-accel", "tcg", "-cpu", "max", "-smp", "1",
           "-m", str(memory), "-nodefaults", "-display", "none", "-no-reboot",
           "-kernel", kernel, "-initrd", initrd,
           "-append", "quiet loglevel=3 panic=-1",
           "-device", "virtio-serial-pci",
           "-chardev", f"socket,id=con,path={folder}/console.sock,server=on,wait=off",
           "-device", "virtconsole,chardev=con",
           "-chardev", f"socket,id=uart,path={folder}/uart.sock,server=on,wait=off",
           "-device", "isa-serial,chardev=uart",
           "-device", "qemu-xhci,id=xhci"]
    for n in range(cables):
        cmd += ["-chardev", f"socket,id=usb{n},path={folder}/usb{n}.sock,server=on,wait=off",
                "-device", f"usb-redir,chardev=usb{n},id=cable{n},bus=xhci.0"]
    cmd += ["-qmp", f"unix:{folder}/qmp.sock,server=on,wait=off"]
    return cmd


def boot(folder, kernel, initrd, cables=2, limit=300):
    """Starts the guest and waits until its console answers; returns the
    seconds from QEMU's start to the first answer."""
    folder = os.path.abspath(folder)
    os.makedirs(folder, exist_ok=True)
    halt(folder)
    for name in os.listdir(folder):
        if name.endswith(".sock"):
            os.unlink(os.path.join(folder, name))
    start = time.monotonic()
    with open(os.path.join(folder, "qemu.log"), "wb") as log:
        proc = subprocess.Popen(qemu_command(folder, kernel, initrd, cables), stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    with open(os.path.join(folder, "state.json"), "w") as f:
        json.dump({"pid": proc.pid, "cables": cables, "started": time.time()}, f)
    guest = Guest(folder)
    deadline = start + limit
    try:
        while True:
            if proc.poll() is not None:
                raise GuestError(f"QEMU ended with {proc.returncode}:\n" + guest.log_tail())
            try:
                guest.run("true", limit=max(1, min(10, deadline - time.monotonic())))
                break
            except GuestError:
                guest.close()
                if time.monotonic() > deadline:
                    raise
    except BaseException:
        halt(folder)
        raise
    seconds = time.monotonic() - start
    guest.close()
    return seconds


def halt(folder):
    try:
        with open(os.path.join(folder, "state.json")) as f:
            pid = json.load(f)["pid"]
    except (OSError, ValueError, KeyError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            os.kill(pid, 0)
            time.sleep(0.05)
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.unlink(os.path.join(folder, "state.json"))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="what", required=True)
    b = sub.add_parser("boot")
    b.add_argument("folder")
    b.add_argument("--kernel", required=True)
    b.add_argument("--initrd", required=True)
    b.add_argument("--cables", type=int, default=2)
    r = sub.add_parser("run")
    r.add_argument("folder")
    r.add_argument("command", nargs=argparse.REMAINDER)
    h = sub.add_parser("halt")
    h.add_argument("folder")
    a = p.parse_args()
    if a.what == "boot":
        seconds = boot(a.folder, a.kernel, a.initrd, a.cables)
        print(f"booted in {seconds:.1f} s")
    elif a.what == "run":
        status, out = Guest(a.folder).run(" ".join(a.command))
        sys.stdout.write(out)
        sys.exit(status)
    else:
        halt(a.folder)


if __name__ == "__main__":
    main()
