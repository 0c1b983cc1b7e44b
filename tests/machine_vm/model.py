"""The kernel model's state and log, for the scenarios.

  model.py mark                  remember the state now and start the log afresh
  model.py safe                  exit 0 if every output is safe now
  model.py safe-after NS SECONDS the first kernel time >= NS at which every output was safe,
                                 waiting at most SECONDS for it
  model.py pulses CHIP PORT BIT  "rise fall" (ns) of each pulse on that expander pin since mark
  model.py edges LINE            the kernel times the Pi's LINE changed level since mark
  model.py hangs                 the adapter's timeout (ms) of each transfer hung since mark
  model.py now                   the kernel's monotonic time (ns)
Safe: every latch 0, every expander pin an input, every line of the Pi low or an input.
"""
import sys
import time

STATE = "/sys/kernel/debug/machine_model/state"
LOG = "/sys/kernel/debug/machine_model/log"
SNAPSHOT = "/run/machine-model.snapshot"
MATRIX = "/sys/module/machine_model/parameters/matrix"


def read_state(text):
    chips, lines = {}, {}
    for row in text.splitlines():
        words = row.split()
        if words[0] == "chip":
            registers = dict(word.split("=") for word in words[2:])
            chips[int(words[1])] = {
                "iodir": [int(v, 16) for v in registers["iodir"].split(",")],
                "olat": [int(v, 16) for v in registers["olat"].split(",")],
            }
        elif words[0] == "line":
            lines[int(words[1])] = {"out": words[2] == "out", "level": int(words[3])}
    return chips, lines


def select_lines():
    with open(MATRIX) as matrix:
        return [int(line) for line in matrix.read().split(",")[:6]]


def is_safe(chips, lines, select_driven=False):
    return (
        all(c["iodir"] == [0xFF, 0xFF] and c["olat"] == [0, 0] for c in chips.values())
        and not any(line["out"] and line["level"] for line in lines.values())
        and not select_driven
    )


def entries():
    with open(LOG) as log:
        for row in log:
            time_ns, kind, ident, port, value = row.split()
            yield int(time_ns), kind, int(ident), int(port), int(value)


def replay():
    """(time, chips, other lines, whether a select line drives high) after each change since
    mark. The select lines' levels are not logged, only whether any of them drives high."""
    with open(SNAPSHOT) as snapshot:
        chips, lines = read_state(snapshot.read())
    select = select_lines()
    select_driven = any(lines[i]["out"] and lines[i]["level"] for i in select)
    for i in select:
        del lines[i]
    for time_ns, kind, ident, port, value in entries():
        if kind in ("olat", "iodir"):
            chips[ident][kind][port] = value
        elif kind == "line" and ident in lines:
            lines[ident]["level"] = value
        elif kind == "direction" and ident in lines:
            lines[ident]["out"] = bool(value)
        elif kind == "select":
            select_driven = bool(value)
        yield time_ns, chips, lines, select_driven


def main(command, *arguments):
    if command == "now":
        print(time.monotonic_ns())
    elif command == "mark":
        with open(STATE) as state, open(SNAPSHOT, "w") as snapshot:
            snapshot.write(state.read())
        with open(LOG, "w") as log:
            log.write("clear\n")
    elif command == "safe":
        with open(STATE) as state:
            return 0 if is_safe(*read_state(state.read())) else 1
    elif command == "safe-after":
        since, deadline = int(arguments[0]), time.monotonic() + float(arguments[1])
        while time.monotonic() < deadline:
            for time_ns, chips, lines, select_driven in replay():
                if time_ns >= since and is_safe(chips, lines, select_driven):
                    print(time_ns)
                    return 0
            time.sleep(0.1)
        return 1
    elif command == "pulses":
        chip, port, bit = (int(a) for a in arguments)
        rise = None
        for time_ns, kind, ident, at, value in entries():
            if kind == "olat" and ident == chip and at == port:
                if value >> bit & 1 and rise is None:
                    rise = time_ns
                elif not value >> bit & 1 and rise is not None:
                    print(rise, time_ns)
                    rise = None
    elif command == "hangs":
        for _, kind, _, _, value in entries():
            if kind == "hang":
                print(value)
    elif command == "edges":
        line = int(arguments[0])
        for time_ns, kind, ident, _, _ in entries():
            if kind == "line" and ident == line:
                print(time_ns)
    else:
        raise SystemExit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
