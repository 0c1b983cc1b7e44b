"""MPF's own yardstick, `mpf hardware benchmark`, unchanged, against the example machine on the
simulated board over LISY. It pulses a driver wired to a switch (the knocker, pin 69, wired to
the left flipper button, 48) and times the switch in MPF ("Latency"), and a flipper rule's
relay (pin 73, wired to the spinner, 32) on that switch ("Rule Latency"), in three runs of 100
pulses. Prints its lines and BENCH lines in microseconds: the median over the runs' medians and
the largest maximum. Where MPF is not (TILTOR_MPF, or ../shared/reference next to this
checkout), says so and exits 0."""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "clients", "python"))
from tiltor.testing import RunningServer  # noqa: E402

MPF = os.environ.get("TILTOR_MPF", os.path.join(ROOT, "..", "shared", "reference", "mpf-0.57.3"))
WIRES = "69:48,73:32"  # knocker -> left flipper button, left flipper relay -> spinner
BENCHMARK = """
hardware_benchmark:
    coil1: c_knocker
    switch1: s_left_flipper_button
    coil2: c_left_flipper
    switch2: s_spinner
    flipper: left_flipper

# MPF's own BCP server on a port the system chooses: its default may be taken.
bcp:
    servers:
        url_style:
            port: 0
"""


def machine_documents(folder):
    """The example's documents, with the knocker free to pulse again at once (the benchmark
    pauses 1 ms between pulses: a rest would be timed as latency)."""
    shutil.copytree(os.path.join(ROOT, "examples"), folder, dirs_exist_ok=True)
    path = os.path.join(folder, "solenoid_config.json")
    with open(path) as file:
        solenoids = json.load(file)
    for solenoid in solenoids["solenoids"]:
        if solenoid["name"] == "Knocker":
            solenoid["recycle_time_milliseconds"] = 0
    with open(path, "w") as file:
        json.dump(solenoids, file)


def mpf_machine(server, documents, folder):
    """MPF's config as --mpf-config writes it, plus the benchmark's wiring."""
    written = subprocess.run(server.command("--mpf-config", f"--lisy-port={server.lisy_port}"),
                             cwd=documents, capture_output=True, text=True, timeout=60,
                             check=True).stdout
    # MPF rests a driver for its default pulse after each pulse: 1 ms.
    written = written.replace("c_knocker: {number: 4, default_pulse_ms: 20}",
                              "c_knocker: {number: 4, default_pulse_ms: 1}")
    os.makedirs(os.path.join(folder, "config"), exist_ok=True)
    with open(os.path.join(folder, "config", "config.yaml"), "w") as file:
        file.write(written + BENCHMARK)
    return folder


def figures(output, label):
    found = re.findall(r"^" + label + r" mean: \S+ median: (\S+) min: \S+ max: (\S+)", output, re.M)
    if len(found) != 3:
        raise RuntimeError(f"no three '{label}' lines in MPF's output:\n{output[-3000:]}")
    medians = [float(median) * 1000 for median, _ in found]
    return statistics.median(medians), max(float(most) * 1000 for _, most in found)


def main():
    if not os.path.isdir(os.path.join(MPF, "mpf")):
        print(f"mpf hardware benchmark: skipped (no MPF 0.57.3 at {MPF}; set TILTOR_MPF)")
        return 0
    build = sys.argv[1] if len(sys.argv) > 1 else "build-release"
    server_path = os.path.abspath(os.path.join(ROOT, build, "tiltor_server"))
    with tempfile.TemporaryDirectory(prefix="tiltor-mpf-bench-") as folder:
        documents = os.path.join(folder, "machine")
        machine_documents(documents)
        with RunningServer(documents, server_path, [f"--simulated-wires={WIRES}"]) as server:
            machine = mpf_machine(server, documents, os.path.join(folder, "mpf"))
            environment = dict(os.environ, PYTHONPATH=MPF)
            run = subprocess.run(["/usr/bin/python3", "-m", "mpf", "hardware", "benchmark", machine],
                                 input="YES\nHIGH VOLTAGE IS OFF\n", capture_output=True, text=True,
                                 env=environment, timeout=600)
    output = run.stdout + run.stderr
    print("MPF's hardware benchmark (mpf hardware benchmark, simulated board over LISY)")
    for line in output.splitlines():
        if line.startswith(("Pulse duration:", "Latency", "Rule Latency", "Warning")):
            print("  " + line)
    for name, label in (("mpf_benchmark_latency", "Latency"),
                        ("mpf_benchmark_rule_latency", "Rule Latency")):
        median, most = figures(output, label)
        print(f"BENCH {name}_median {median:.1f} us")
        print(f"BENCH {name}_max {most:.1f} us")
    return 0


if __name__ == "__main__":
    sys.exit(main())
