"""The real server on the simulated board, for tests of a game (and of this client)."""

import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
from typing import Sequence

from .machine import Machine
from .simulation import Simulation


# How the server names the ports it bound.
_PORT_LINES = {"port": r"Event stream: port (\d+)", "panel_port": r"Panel: http://[^:]+:(\d+)/",
               "lisy_port": r"LISY \(MPF\): [^:\s]+:(\d+)"}


class RunningServer:
    """Runs `server` (default: $TILTOR_SERVER, else tiltor_server on the PATH) on a copy of the
    machine in `machine_dir`, with a runtime directory of its own and ports the system chooses
    (read back from its start-up output as `port`, `panel_port` and `lisy_port`), so tests can
    run side by side. Use as a context manager; leaving it stops the server."""

    def __init__(self, machine_dir: str, server: str | None = None,
                 arguments: Sequence[str] = ()) -> None:
        found = server or os.environ.get("TILTOR_SERVER") or shutil.which("tiltor_server")
        if not found:
            raise FileNotFoundError("no tiltor_server: set TILTOR_SERVER or put it on the PATH")
        self.server = os.path.abspath(found)  # the server runs in a directory of its own
        self.machine_dir = machine_dir
        self.arguments = list(arguments)
        self.directory = ""
        self.process: subprocess.Popen[bytes] | None = None

    def __enter__(self) -> "RunningServer":
        self.directory = tempfile.mkdtemp(prefix="tiltor-")
        shutil.copytree(self.machine_dir, self.directory, dirs_exist_ok=True)
        config_path = os.path.join(self.directory, "server_config.json")
        with open(config_path) as file:
            config = json.load(file)
        for setting in ("input-port", "panel-port", "lisy-port"):  # lisy: MPF's port
            config[setting] = "any"
        with open(config_path, "w") as file:
            json.dump(config, file)
        self.runtime_dir = os.path.join(self.directory, "run")
        environment = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir, TILTOR_GPIO_LOG="0")
        self._log = open(os.path.join(self.directory, "server.out"), "wb")
        self.process = subprocess.Popen(self.command(*self.arguments), cwd=self.directory,
                                        env=environment, stdout=self._log,
                                        stderr=subprocess.STDOUT)
        # Only a server that never starts waits this long: an emulator or a busy machine is slow.
        deadline = time.monotonic() + 60
        while "Server running!" not in self.output():
            if self.process.poll() is not None or time.monotonic() > deadline:
                output = self.output()
                self.__exit__()
                raise RuntimeError("tiltor_server did not start:\n" + output)
            time.sleep(0.02)
        output = self.output()
        for name, pattern in _PORT_LINES.items():
            found = re.search(pattern, output)
            setattr(self, name, int(found.group(1)) if found else None)
        return self

    def __exit__(self, *_: object) -> None:
        if self.process and self.process.poll() is None:
            self.stop()
        self._log.close()
        shutil.rmtree(self.directory, ignore_errors=True)

    def stop(self) -> int:
        """SIGTERM; the exit status."""
        assert self.process
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=60)

    def command(self, *arguments: str) -> list[str]:
        """The command line that runs this server with `arguments`: a cross-built server under
        its emulator ($TILTOR_TEST_EMULATOR)."""
        emulator = shlex.split(os.environ.get("TILTOR_TEST_EMULATOR", ""))
        return [*emulator, self.server, *arguments]

    def output(self) -> str:
        with open(os.path.join(self.directory, "server.out"), errors="replace") as file:
            return file.read()

    def machine(self) -> Machine:
        return Machine(runtime_dir=self.runtime_dir, port=self.port)

    def simulation(self) -> Simulation:
        return Simulation(self.runtime_dir)

    @property
    def panel_url(self) -> str:
        return f"http://127.0.0.1:{self.panel_port}/"
