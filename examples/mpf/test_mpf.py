"""MPF 0.57.3, unmodified, plays the example machine through tiltor's LISY front end: `hardware
scan` reports the machine, the platform integration test tiltor_pit.py passes (a game started
from the trough included), killing MPF leaves every output off, and the config
`tiltor_server --mpf-config` writes runs MPF as it is. MPF comes from TILTOR_MPF (a folder
with MPF 0.57.3's sources) or from ../shared/reference next to this checkout; where it is not,
the test says so and exits 77, which ctest reports as skipped."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "clients", "python"))
from tiltor.testing import RunningServer  # noqa: E402

MPF = os.environ.get("TILTOR_MPF", os.path.join(ROOT, "..", "shared", "reference", "mpf-0.57.3"))
LEFT_FLIPPER_PIN, TILT_LAMP_PIN = 73, 103


def mpf_missing():
    if not os.path.isdir(os.path.join(MPF, "mpf")):
        return (f"MPF 0.57.3 is not at {MPF}: set TILTOR_MPF to an MPF 0.57.3 source folder "
                "and install its Debian packages (scripts/setup.sh does)")
    probe = subprocess.run(["/usr/bin/python3", "-c", "import ruamel.yaml, serial_asyncio, psutil"],
                           capture_output=True)
    if probe.returncode != 0:
        return "MPF's Python packages are missing: run scripts/setup.sh"
    return None


class MpfTest(unittest.TestCase):
    def setUp(self):
        self.server = RunningServer(os.path.join(ROOT, "examples")).__enter__()
        self.addCleanup(self.server.__exit__)
        self.folder = tempfile.mkdtemp(prefix="tiltor-mpf-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        shutil.copytree(HERE, self.folder, dirs_exist_ok=True)
        with open(os.path.join(HERE, "config", "config.yaml")) as file:
            self.use_config(file.read())
        self.environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [MPF, os.path.join(ROOT, "clients", "python"), self.folder]),
            TILTOR_RUNTIME_DIR=self.server.runtime_dir)

    def use_config(self, text):
        """MPF's config for this run: the server's LISY port, and MPF's own BCP server on a port
        the system chooses (MPF starts it even with -b; its default 5051 may be taken)."""
        text = re.sub(r"network_port: \d+", f"network_port: {self.server.lisy_port}", text)
        text += "\nbcp:\n    servers:\n        url_style:\n            port: 0\n"
        with open(os.path.join(self.folder, "config", "config.yaml"), "w") as file:
            file.write(text)

    def mpf(self, *arguments, **options):
        return subprocess.Popen(["/usr/bin/python3", "-m", "mpf", *arguments], cwd=self.folder,
                                env=self.environment, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, **options)

    def test_hardware_scan_reports_the_example_machine(self):
        scan = self.mpf("hardware", "scan", self.folder)
        output = scan.communicate(timeout=120)[0]
        self.assertEqual(scan.returncode, 0, output)
        for line in ("Hardware: tiltor", "API Version: 0.10", "Input count: 64", "Coil count: 66",
                     "Modern lights count: 8", "Traditional lights count: 8", "Display count: 5"):
            self.assertIn(line, output)

    def test_a_scripted_run_drives_the_machine(self):
        game = self.mpf("game", self.folder, "-t", "-b", "-pit", "tiltor_pit.py")
        output = game.communicate(timeout=180)[0] + self.logs()
        self.assertEqual(game.returncode, 0, output[-4000:])
        self.assertIn("All tests completed successfully", output, output[-4000:])

    def test_when_mpf_is_killed_every_output_goes_off(self):
        ready = os.path.join(self.folder, "ready")
        self.environment["TILTOR_PIT_READY"] = ready
        game = self.mpf("game", self.folder, "-t", "-b", "-pit", "tiltor_pit.py")
        try:
            deadline = time.monotonic() + 120
            while not os.path.exists(ready):
                if game.poll() is not None:
                    self.fail("MPF ended: " + (game.stdout.read() + self.logs())[-4000:])
                self.assertLess(time.monotonic(), deadline, "MPF never got ready")
                time.sleep(0.05)
            simulation = self.server.simulation()
            self.assertEqual(simulation.pin(LEFT_FLIPPER_PIN), 1)
            game.send_signal(signal.SIGKILL)
            killed = time.monotonic()
            # The lost connection switches them off at once; the bound only ends a test whose
            # outputs stay on, and allows for an emulated server on a busy machine.
            while simulation.pin(LEFT_FLIPPER_PIN) != 0 or simulation.pin(TILT_LAMP_PIN) != 0:
                self.assertLess(time.monotonic() - killed, 10, "outputs still on 10 s after")
                time.sleep(0.01)
        finally:
            game.kill()
            game.communicate()

    def written_config(self):
        written = subprocess.run(
            self.server.command("--mpf-config", f"--lisy-port={self.server.lisy_port}"),
            cwd=os.path.join(ROOT, "examples"), capture_output=True, text=True, timeout=60)
        self.assertEqual(written.returncode, 0, written.stderr)
        return written.stdout

    def test_the_example_config_uses_the_written_names_numbers_and_pulses(self):
        from ruamel.yaml import YAML
        yaml = YAML(typ="safe")
        written = yaml.load(self.written_config())
        with open(os.path.join(HERE, "config", "config.yaml")) as file:
            example = yaml.load(file)
        for section in ("switches", "coils", "lights", "segment_displays"):
            self.assertEqual(set(example[section]), set(written[section]), section)
            for name, item in example[section].items():
                # The game may tag a switch (playfield_active); everything written must match.
                for key, value in written[section][name].items():
                    self.assertEqual(item.get(key), value, f"{section}: {name}: {key}")

    def test_the_generated_config_runs_as_it_is(self):
        self.use_config(self.written_config())
        game = self.mpf("game", self.folder, "-t", "-b", "-pit", "generated_pit.py")
        output = game.communicate(timeout=180)[0] + self.logs()
        self.assertEqual(game.returncode, 0, output[-4000:])
        self.assertIn("All tests completed successfully", output, output[-4000:])

    def logs(self):
        found = ""
        for root, _, files in os.walk(os.path.join(self.folder, "logs")):
            for name in files:
                with open(os.path.join(root, name), errors="replace") as file:
                    found += file.read()
        return found


if __name__ == "__main__":
    missing = mpf_missing()
    if missing:
        print("skipped: " + missing)
        sys.exit(77)
    unittest.main()
