"""MPF 0.57.3 itself driving a light show through LISY on the full-size machine (examples/full:
64 lamps on four expanders and its displays on one bus), simulated on the Pi 4's cost model,
I2C at 100 and at 400 kHz: the config `--mpf-config` writes (the lamps as modern lights) and a
show switching every lamp at 30 steps a second, looped, for SHOW_SECONDS. BENCH
mpf_show_real_<khz>_watchdog_cuts: connections the server cut for a late watchdog, plus one if
MPF was not running at the end. The stand-in client of bench/lisy_bench gives the latencies.
Where MPF is not (TILTOR_MPF, or ../shared/reference next to this checkout), says so and
exits 0."""

import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "clients", "python"))
from tiltor.testing import RunningServer  # noqa: E402

MPF = os.environ.get("TILTOR_MPF", os.path.join(ROOT, "..", "shared", "reference", "mpf-0.57.3"))
FULL = os.path.join(ROOT, "examples", "full")
SHOW_SECONDS = 60


def show_config(written):
    """Every light on for a step, off for the next, from MPF's start; BCP on a chosen port."""
    lights = re.findall(r"^    (l_\w+): \{number", written, re.M)
    step = "        - duration: 33ms\n          lights:\n"
    on = "".join(f"              {light}: on\n" for light in lights)
    off = "".join(f"              {light}: off\n" for light in lights)
    return (written + "\nshows:\n    all_lamps:\n" + step + on + step + off +
            "\nshow_player:\n    init_done: all_lamps\n"
            "\nbcp:\n    servers:\n        url_style:\n            port: 0\n")


def run_show(server_path, costs, folder):
    with RunningServer(FULL, server_path, [f"--board-costs={costs}", "--log-level=warning"]) \
            as server:
        written = subprocess.run([server_path, "--mpf-config", f"--lisy-port={server.lisy_port}"],
                                 cwd=FULL, capture_output=True, text=True, timeout=60,
                                 check=True).stdout
        os.makedirs(os.path.join(folder, "config"), exist_ok=True)
        with open(os.path.join(folder, "config", "config.yaml"), "w") as file:
            file.write(show_config(written))
        game = subprocess.Popen(["/usr/bin/python3", "-m", "mpf", "game", folder, "-t", "-b"],
                                env=dict(os.environ, PYTHONPATH=MPF), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        time.sleep(SHOW_SECONDS)  # the show's length: what is measured is whether MPF lasts
        running = game.poll() is None
        game.kill()
        game.wait()
        return server.output().count("sent no watchdog") + (0 if running else 1)


def main():
    if not os.path.isdir(os.path.join(MPF, "mpf")):
        print(f"MPF's light show: skipped (no MPF 0.57.3 at {MPF}; set TILTOR_MPF)")
        return 0
    build = sys.argv[1] if len(sys.argv) > 1 else "build-release"
    server_path = os.path.abspath(os.path.join(ROOT, build, "tiltor_server"))
    print(f"MPF driving a 64-lamp show at 30 steps a second for {SHOW_SECONDS} s, full machine")
    for costs, khz in (("pi4", "100khz"), ("pi4,i2c=400", "400khz")):
        with tempfile.TemporaryDirectory(prefix="tiltor-mpf-show-") as folder:
            cuts = run_show(server_path, costs, folder)
        print(f"  {khz}: connections cut {cuts} (goal 0)")
        print(f"BENCH mpf_show_real_{khz}_watchdog_cuts {cuts} count")
    return 0


if __name__ == "__main__":
    sys.exit(main())
