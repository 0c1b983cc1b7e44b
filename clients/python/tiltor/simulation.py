"""The simulated board's controls (a server built for the simulated board only): press
switches and read pins, for testing a game without a machine."""

import os
import time
from typing import Any

from .machine import default_runtime_dir
from .unix_http import path_of, request

SIMULATION_SOCKET = "S.tiltor_driver.sim"


class Simulation:
    def __init__(self, runtime_dir: str | None = None) -> None:
        self.socket = os.path.join(runtime_dir or default_runtime_dir(), SIMULATION_SOCKET)

    def _get(self, *segments: str | int) -> Any:
        return request(self.socket, path_of(*segments), "simulation socket")

    def close(self, address: int) -> None:
        self._get("switches", address, "close")

    def open(self, address: int) -> None:
        self._get("switches", address, "open")

    def press(self, address: int, hold: float = 0.1) -> None:
        """Closes the switch for `hold` seconds (longer than its bounce time), then opens it."""
        self.close(address)
        time.sleep(hold)
        self.open(address)

    def closed_switches(self) -> list[int]:
        return self._get("switches")["closed"]

    def pin(self, pin: int) -> int:
        """The pin's level, 0 or 1."""
        return self._get("pins", pin)["level"]
