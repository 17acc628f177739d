#!/usr/bin/env python3
"""The kernel tests: ta-verup-cli in a virtual machine on Linux's own
serial drivers (ftdi_sio and usbserial behind a USB cable that ta-sim
plays, the 8250 behind QEMU's 16550), against ta-sim on the host.

    rows.py list              the groups and their rows, for CTest
    rows.py boot GROUP        starts the group's guest (a test of its own)
    rows.py halt GROUP        ends it
    rows.py run ROW           one row, in its group's guest

Each group boots one guest and its rows take turns in it. A row starts its
TAs (ta-sim --usb on a cable, or ta-sim on a pseudo-terminal relayed to
the guest's ttyS0), runs the terminal program in the guest and then checks
what the program said, its exit status and how it left each TA (ta-sim's
closing state, the payload it took, its transcript, the line settings the
driver gave the cable).

Environment: TA_SIM, TA_MKIMAGE (the host's programs), TAV_KERNEL_GUEST
(the folder with vmlinuz and initrd.gz), TAV_KERNEL_WORK (the groups'
folders and what each row leaves behind).
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest as guestlib  # noqa: E402

SUCCESS = "本機のバージョンアップが完了しました。"
VERUP_FAILED = "バージョンアップに失敗しました。"
PORT_GONE = "デバイスとの接続が切れました"
RESTORE_HINT = "--restore-settings"
PAYLOAD = 12000
# The guest's own 8250 port: QEMU's 16550 (isa-serial) on a socket that is
# relayed to ta-sim. It is opened only inside the guest, whose console is a
# virtio console; no serial device of the host is ever opened.
GUEST_UART = "/dev/ttyS0"
STATE = re.compile(r"^ta-sim: state (\S+), version (\S+), (erased|not erased)$")


class RowFailed(Exception):
    pass


def env(name):
    value = os.environ.get(name)
    if not value:
        raise SystemExit(f"rows.py: {name} is not set")
    return value


def group_folder(group):
    return os.path.join(env("TAV_KERNEL_WORK"), group)


# ---------------------------------------------------------------- the TAs

class Ta:
    """One ta-sim, its output read as it comes."""

    def __init__(self, work, name, argv):
        self.work = os.path.join(work, name)
        os.makedirs(self.work, exist_ok=True)
        self.name = name
        self.files = {k: os.path.join(self.work, k) for k in ("transcript", "payload", "usb.log", "output")}
        self.output = []
        self.stamps = []  # when each line of output came, by this host's clock
        self.cond = threading.Condition()
        argv = [env("TA_SIM")] + argv + ["--transcript", self.files["transcript"],
                                          "--payload-out", self.files["payload"]]
        self.ended = False
        self.final = None
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.output.append(line.rstrip("\n"))
                self.stamps.append(time.monotonic())
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def wait_for(self, text, limit=120):
        deadline = time.monotonic() + limit
        with self.cond:
            while not any(text in line for line in self.output):
                left = deadline - time.monotonic()
                if self.ended or left <= 0:
                    raise RowFailed(f"{self.name}: no {text!r} within {limit} s:\n" + "\n".join(self.output))
                self.cond.wait(min(left, 1))

    def when(self, text):
        """When `text` first came in its output, by this host's clock."""
        with self.cond:
            return next((t for t, line in zip(self.stamps, self.output) if text in line), None)

    def count(self, text):
        with self.cond:
            return sum(text in line for line in self.output)

    def stop(self):
        """Ends it and returns how it left the TA: (state, version, erased)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        time.sleep(0.1)
        with self.cond:
            with open(self.files["output"], "w") as f:
                f.write("\n".join(self.output) + "\n")
            for line in self.output:
                m = STATE.match(line)
                if m:
                    self.final = (m.group(1), m.group(2), m.group(3) == "erased")
        if self.final is None:
            raise RowFailed(f"{self.name}: ta-sim told no closing state:\n" + "\n".join(self.output))
        return self.final

    def transcript(self):
        with open(self.files["transcript"], errors="replace") as f:
            return f.read().splitlines()

    def payload(self):
        try:
            with open(self.files["payload"], "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def notes(self, prefix):
        """The transcript's notes that start with `prefix`, with their times."""
        out = []
        for line in self.transcript():
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] == "--" and parts[2].startswith(prefix):
                out.append((float(parts[0]), parts[2]))
        return out


class CableTa(Ta):
    """A TA behind one of the guest's USB cables, plugged in once it is back."""

    def __init__(self, work, guest, cable, serial, args=(), baud=115200, chip_buffer=0):
        self.serial = serial
        log = os.path.join(work, serial, "usb.log")
        os.makedirs(os.path.dirname(log), exist_ok=True)
        super().__init__(work, serial, ["--usb", guest.cable(cable), "--usb-serial", serial, "--baud", str(baud),
                                        "--chip-buffer", str(chip_buffer), "--usb-log", log] + list(args))
        self.wait_for("plugged in")

    def line_settings(self):
        """The line settings the guest's driver gave the cable, in order."""
        try:
            with open(self.files["usb.log"]) as f:
                return [line.split(" ", 1)[1].strip() for line in f if " line " in line]
        except FileNotFoundError:
            return []


class UartTa(Ta):
    """A TA on the guest's ttyS0: ta-sim on a pseudo-terminal, its bytes
    relayed to the socket behind QEMU's 16550 at the line's pace, as a
    16550 receives them (QEMU's would take a whole reply at once), so that
    the guest's driver hands replies over in pieces as a real one does."""

    def __init__(self, work, guest, args=(), baud=115200):
        link = os.path.join(work, "uart-ta.tty")
        super().__init__(work, "uart-ta", ["--link", link, "--pace", "--baud", str(baud)] + list(args))
        self.wait_for("ready at")
        self.char_time = 10.0 / baud
        self.stopping = False
        self.tty = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.tty)
        self.sock = guestlib._connect(guest.uart, 30)
        threading.Thread(target=self._to_guest, daemon=True).start()
        threading.Thread(target=self._to_ta, daemon=True).start()

    def _to_guest(self):
        import select
        while not self.stopping:
            r, _, _ = select.select([self.tty], [], [], 0.2)
            try:
                data = os.read(self.tty, 4096) if r else b""
                for i in range(len(data)):
                    self.sock.sendall(data[i:i + 1])
                    time.sleep(self.char_time)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                return

    def _to_ta(self):
        while not self.stopping:
            try:
                data = self.sock.recv(4096)
                if not data:
                    return
                os.write(self.tty, data)
            except OSError:
                return

    def stop(self):
        self.stopping = True
        self.sock.shutdown(socket.SHUT_RDWR)
        time.sleep(0.3)
        self.sock.close()
        os.close(self.tty)
        return super().stop()


# ---------------------------------------------------------------- the rows

class Row:
    def __init__(self, name):
        self.name = name
        self.work = os.path.join(env("TAV_KERNEL_WORK"), "rows", name)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.guest = guestlib.Guest(group_folder(GROUP_OF[name]))
        self.at = f"/tmp/{name}"
        self.guest.check(f"rm -rf {self.at} && mkdir -p {self.at}")
        self.image_args = {}

    def keep_records(self):
        """The records the runs kept in the guest (every byte each way with
        its time), beside what the row left; the last one's end is shown."""
        try:
            status, names = self.guest.run(f"ls {self.at}/state/ta-verup/logs/ 2>/dev/null")
            for record in names.split():
                with open(os.path.join(self.work, record), "w") as f:
                    f.write(self.guest.check(f"cat {self.at}/state/ta-verup/logs/{record}"))
            if names.split():
                print("--- the end of the last run's record")
                print(self.guest.check(f"tail -n 25 {self.at}/state/ta-verup/logs/{names.split()[-1]}"))
        except guestlib.GuestError as e:
            print(f"(the guest's records could not be kept: {e})")

    def image(self, name="img.bin", version="1.01", payload=PAYLOAD):
        """The same image in the guest and on the host; its payload."""
        args = f"--version {version} --payload {payload}"
        self.guest.check(f"ta-mkimage {args} {self.at}/{name} >/dev/null")
        host = os.path.join(self.work, name)
        subprocess.run([env("TA_MKIMAGE")] + args.split() + [host], check=True, stdout=subprocess.DEVNULL)
        with open(host, "rb") as f:
            return f.read()[24:]

    def port_of(self, serial):
        return self.guest.check(f"tav-port {serial} 120", limit=180).strip()

    def cli(self, args, tag="run", background=False):
        """Runs ta-verup-cli in the guest with the row's own state folder."""
        command = (f"cd {self.at} && XDG_STATE_HOME={self.at}/state ta-verup-cli {args} "
                   f">{tag}.out 2>{tag}.err; echo $? >{tag}.status")
        if background:
            return f"( {command} ) &"
        self.guest.check(command)
        return self.result(tag, time.monotonic())

    def result(self, tag, ended=None):
        out = self.guest.check(f"cat {self.at}/{tag}.out")
        err = self.guest.check(f"cat {self.at}/{tag}.err")
        status = int(self.guest.check(f"cat {self.at}/{tag}.status").strip())
        for suffix, text in (("out", out), ("err", err)):
            with open(os.path.join(self.work, f"{tag}.{suffix}"), "w") as f:
                f.write(text)
        return Outcome(status, out, err, ended)


class Outcome:
    def __init__(self, status, out, err, ended):
        # `ended`: when the host saw the run end, by its clock.
        self.status, self.out, self.err, self.ended = status, out, err, ended

    def expect(self, status, out=(), err=()):
        problems = []
        if self.status != status:
            problems.append(f"exit status {self.status}, not {status}")
        problems += [f"standard output lacks {t!r}" for t in out if t not in self.out]
        problems += [f"standard error lacks {t!r}" for t in err if t not in self.err]
        if problems:
            raise RowFailed("; ".join(problems) + f"\n--- stdout\n{self.out[-3000:]}\n--- stderr\n{self.err[-3000:]}")


def expect(condition, what):
    if not condition:
        raise RowFailed(what)


def expect_state(ta, state, version, erased):
    got = ta.final
    expect(got == (state, version, erased),
           f"{ta.name}: TA left {got}, not {(state, version, erased)}\n" + "\n".join(ta.transcript()[-30:]))


def expect_clean(ta):
    bad = [line for line in ta.transcript() if " -- violation: " in line]
    expect(not bad, f"{ta.name}: the TA saw what it does not expect:\n" + "\n".join(bad))


def expect_line(ta, baud):
    """The driver set the cable as the program asked: the speed, 8N1,
    RTS/CTS, DTR on."""
    want = f"line {baud} 8N1, flow RTS/CTS, DTR on"
    got = ta.line_settings()
    expect(any(s.startswith(want) for s in got), f"{ta.name}: no {want!r} among the line settings {got}")


def ftdi_speed(baud):
    """What an FT232R makes of the divisor the driver computes for `baud`."""
    return {115200: 115385, 38400: 38400}[baud]


def update_row(row, speed, sim_args, cable=0, serial=None, payload=PAYLOAD):
    """A whole update through a cable: the TA updated, its settings back,
    the image received whole, the line set as asked."""
    serial = serial or f"TAV{row.name[:8].upper()}"
    image = row.image(payload=payload)
    ta = CableTa(row.work, row.guest, cable, serial, sim_args, baud=speed)
    try:
        port = row.port_of(serial)
        result = row.cli(f"--yes --speed {speed} --port {port} img.bin")
    finally:
        ta.stop()
    result.expect(0, out=[SUCCESS])
    expect_state(ta, "command", "1.01", False)
    expect(ta.payload() == image, f"{serial}: the payload the TA took differs from the image")
    expect_clean(ta)
    expect_line(ta, ftdi_speed(speed))
    return ta, result


def row_update_115200(row):
    ta, _ = update_row(row, 115200, ["--erase-time", "1500", "--restart-time", "2000"])
    # Both restarts were re-enumerations the run went through.
    expect(ta.count("pulled out") == 2 and ta.count("plugged in") == 3,
           f"two USB restarts expected:\n" + "\n".join(ta.output))


def row_update_38400(row):
    ta, _ = update_row(row, 38400, ["--erase-time", "1500", "--restart-time", "2000"], payload=6000)
    expect(ta.count("pulled out") == 2, "two USB restarts expected:\n" + "\n".join(ta.output))


def row_one_area(row):
    ta, _ = update_row(row, 115200, ["--areas", "1", "--erase-time", "1500", "--restart-time", "2000"])
    # No restart before the load; one after it.
    expect(ta.count("pulled out") == 1, "one USB restart expected:\n" + "\n".join(ta.output))


def row_loaderr(row):
    row.image()
    ta = CableTa(row.work, row.guest, 0, "TAVLOADERR", ["--areas", "1", "--erase-time", "1500",
                                                        "--fault", "verdict:refuse"])
    try:
        result = row.cli(f"--yes --port {row.port_of('TAVLOADERR')} img.bin")
    finally:
        ta.stop()
    result.expect(1, err=[VERUP_FAILED, RESTORE_HINT])
    expect_state(ta, "loader-failed", "1.00", True)


def row_cts_hold(row):
    """CTS held off for 2 s in the middle of the image: the driver keeps the
    bytes (the cable's chip sends none while CTS is off), none is lost and
    the run goes on to its end."""
    ta, _ = update_row(row, 115200, ["--areas", "1", "--erase-time", "1500", "--restart-time", "2000",
                                     "--line-event", f"cts-off:{PAYLOAD // 2}:2000"])
    off = [t for t, n in ta.notes("modem lines:") if "CTS" not in n]
    on = [t for t, n in ta.notes("modem lines: CTS")]
    expect(off and on, "the TA never held CTS off and on again")
    # The longest pause between two payload pieces is the hold.
    header, complete = ta.notes("header:")[0][0], ta.notes("payload complete")[0][0]
    pieces = [float(line.split(" ", 1)[0]) for line in ta.transcript() if " H> " in line]
    pieces = [t for t in pieces if header < t <= complete]
    gap = max(b - a for a, b in zip(pieces, pieces[1:]))
    expect(1.9 <= gap <= 3.5, f"the longest pause in the image is {gap:.3f} s, not the 2 s hold")


def row_dsr_refused(row):
    """DSR dropped as the TA names itself: the run refuses before the "Y"
    that starts the erase, says why, and the TA keeps its program."""
    row.image()
    ta = CableTa(row.work, row.guest, 0, "TAVDSR", ["--areas", "1", "--line-event", "dsr-off:first-y"])
    try:
        result = row.cli(f"--yes --port {row.port_of('TAVDSR')} img.bin")
    finally:
        ta.stop()
    result.expect(1, err=[VERUP_FAILED, "原因: DSR がオフです"])
    expect(not ta.notes("erase begins"), "the TA was told to erase")
    # The erase question answered "N": the loader idles, the program kept.
    expect_state(ta, "loader-idle", "1.00", False)


def row_cable_pulled(row):
    """The cable pulled in the middle of the image: the run ends at once
    with the port's failure and names the settings' backup."""
    row.image()
    ta = CableTa(row.work, row.guest, 0, "TAVPULLED",
                  ["--areas", "1", "--erase-time", "1500", "--vanish-at", str(PAYLOAD // 2)])
    try:
        port = row.port_of("TAVPULLED")
        result = row.cli(f"--yes --port {port} img.bin")
    finally:
        ta.stop()
    result.expect(1, err=[PORT_GONE, RESTORE_HINT])
    expect_state(ta, "gone", "1.00", True)
    # It ended on the port's failure, well before the transfer's 35 s
    # without progress could have ended it.
    after = result.ended - ta.when("pulled out")
    expect(after < 30, f"the run ended {after:.1f} s after the cable was pulled")


def row_uart_check(row):
    """The 8250 on QEMU's 16550: the dry run identifies the TA."""
    row.image()
    ta = UartTa(row.work, row.guest)
    try:
        result = row.cli(f"--check --yes --port {GUEST_UART} img.bin")
    finally:
        ta.stop()
    result.expect(0, out=["RM620", "1.00", "1.01"])
    expect_state(ta, "command", "1.00", False)


def row_uart_refused(row):
    """A whole update on the 8250 through the TA's UART restart (the port
    stays, the TA is mute). QEMU's 16550 on a socket shows DCD on and the
    host cannot change it, so the check before the erase refuses: the TA
    keeps its program and the cause is printed."""
    row.image()
    ta = UartTa(row.work, row.guest, ["--areas", "2", "--restart", "uart", "--restart-time", "3000"])
    try:
        result = row.cli(f"--yes --port {GUEST_UART} img.bin")
    finally:
        ta.stop()
    result.expect(1, err=[VERUP_FAILED, "原因: DCD (キャリア検出) がオンです"])
    expect(ta.notes("restart: the TA is mute"), "the TA did not restart")
    expect(not ta.notes("erase begins"), "the TA was told to erase")
    expect(ta.final[2] is False, f"the TA was erased: {ta.final}")


def row_list_scan(row):
    """Both cables and the UART: --list-ports names each cable with its
    serial number, --scan finds on each port the TA behind it."""
    tas = [CableTa(row.work, row.guest, 0, "TAVLISTA", ["--version", "1.02"]),
           CableTa(row.work, row.guest, 1, "TAVLISTB", ["--version", "1.03"])]
    uart = UartTa(row.work, row.guest, ["--version", "1.04"])
    try:
        ports = {ta.serial: row.port_of(ta.serial) for ta in tas}
        listed = row.cli("--list-ports", tag="list")
        scanned = row.cli("--scan", tag="scan")
    finally:
        for ta in tas + [uart]:
            ta.stop()
    listed.expect(0)
    for serial, port in ports.items():
        expect(any(line.startswith(port) and f"S/N {serial}" in line for line in listed.out.splitlines()),
               f"--list-ports does not name {port} with {serial}:\n{listed.out}")
    scanned.expect(0)
    for serial, version in (("TAVLISTA", "1.02"), ("TAVLISTB", "1.03")):
        expect(any(line.startswith(ports[serial] + ":") and f"バージョン {version}" in line
                   for line in scanned.out.splitlines()),
               f"--scan does not find version {version} on {ports[serial]}:\n{scanned.out}")
    expect(any(line.startswith(GUEST_UART + ":") and "バージョン 1.04" in line for line in scanned.out.splitlines()),
           f"--scan does not find the UART's TA:\n{scanned.out}")


def row_two_tas_swapped(row):
    """Two TAs on two cables, each restarting so that it comes back on the
    other's node: the first one is down longest, the second one back first
    takes the lower number. Each run must follow its own TA, flash it once
    and give it its own settings."""
    row.image()
    listings = {"TAVSWAPA": "ATE1M1Q0V1X4&C1&D2\\r\\nATS0=1\\r\\n", "TAVSWAPB": "ATE1M1Q0V1X4&C1&D2\\r\\nATS0=2\\r\\n"}
    restart = {"TAVSWAPA": "6000", "TAVSWAPB": "1500"}
    tas = {}
    try:
        for cable, serial in enumerate(listings):
            tas[serial] = CableTa(row.work, row.guest, cable, serial,
                                   ["--erase-time", "1500", "--restart-time", restart[serial],
                                    "--listing-text", listings[serial]])
            # One after the other, so that the first takes the lower number.
            row.port_of(serial)
        a, b = row.port_of("TAVSWAPA"), row.port_of("TAVSWAPB")
        expect(a < b, f"the first cable is not on the lower node: {a}, {b}")
        row.guest.check(row.cli(f"--yes --port {a} img.bin", tag="a", background=True)
                        + " sleep 1; " + row.cli(f"--yes --port {b} img.bin", tag="b", background=True) + " wait",
                        limit=900)
        results = {"TAVSWAPA": row.result("a"), "TAVSWAPB": row.result("b")}
        attached = row.guest.check("dmesg | grep -E 'SerialNumber|now attached to'")
    finally:
        for ta in tas.values():
            ta.stop()
    # The swap happened: some cable came back on another node.
    nodes = {}
    serial_at = {}
    for line in attached.splitlines():
        m = re.search(r"usb (\S+): SerialNumber: (\S+)", line)
        if m:
            serial_at[m.group(1)] = m.group(2)
        m = re.search(r"usb (\S+): FTDI USB Serial Device converter now attached to (ttyUSB\d+)", line)
        if m and m.group(1) in serial_at:
            nodes.setdefault(serial_at[m.group(1)], set()).add(m.group(2))
    expect(any(len(n) > 1 for n in nodes.values()), f"no TA came back on another node: {nodes}")
    for serial, ta in tas.items():
        loads = sum("LOADCOM" in line and " T> " in line for line in ta.transcript())
        expect(loads == 1, f"{serial} was flashed {loads} times")
        own = listings[serial].replace("\\r\\n", "\r\n").split("\r\n")[1]
        # The host's bytes joined before they are split into commands: a USB
        # adapter may carry one write in two transfers ("\nATS0", "=1\r").
        host = "".join(line.split(" H> ", 1)[1].strip()[1:-1] for line in ta.transcript() if " H> " in line)
        restored = [command for command in host.split("\\r") if "ATS0=" in command]
        expect(restored and all(own in command for command in restored),
               f"{serial} did not get its own settings ({own}) back: {restored}")
        results[serial].expect(0, out=[SUCCESS])
        expect_state(ta, "command", "1.01", False)


# The rows of each group, in the order they run in its guest.
GROUPS = {
    "a": ["update_115200", "one_area", "loaderr", "dsr_refused", "cable_pulled", "uart_check", "uart_refused"],
    "b": ["update_38400", "cts_hold", "list_scan", "two_tas_swapped"],
}
GROUP_OF = {row: group for group, rows in GROUPS.items() for row in rows}
ROWS = {name: globals()["row_" + name] for name in GROUP_OF}


def boot(group):
    folder = group_folder(group)
    guest_dir = env("TAV_KERNEL_GUEST")
    seconds = guestlib.boot(folder, os.path.join(guest_dir, "vmlinuz"), os.path.join(guest_dir, "initrd.gz"),
                            cables=2)
    print(f"kernel group {group}: booted in {seconds:.1f} s")


def run(name):
    start = time.monotonic()
    row = Row(name)
    try:
        ROWS[name](row)
    except (RowFailed, guestlib.GuestError) as e:
        print(f"FAIL [kernel.{name}] after {time.monotonic() - start:.1f} s: {e}")
        row.keep_records()
        print(f"(what the row left: {row.work})")
        sys.exit(1)
    print(f"kernel.{name}: passed in {time.monotonic() - start:.1f} s")


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    what = sys.argv[1]
    if what == "list":
        for group, rows in GROUPS.items():
            print(group, " ".join(rows))
    elif what == "boot":
        boot(sys.argv[2])
    elif what == "halt":
        guestlib.halt(group_folder(sys.argv[2]))
    elif what == "run":
        run(sys.argv[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
