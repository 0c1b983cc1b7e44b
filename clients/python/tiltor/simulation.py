"""The simulated board's controls (a server running on the simulated board only): press
switches and read pins, for testing a game without a machine."""

import os
import time
from typing import Any

from .errors import NO_SUCH_ITEM, NotFound, names_hint
from .machine import LocalSocket, Machine, default_runtime_dir
from .protocol import answer, path_of

SIMULATION_SOCKET = "S.tiltor_driver.sim"


class Simulation:
    """Switches by name (as the matrix document names them) or by matrix address (0-63)."""

    def __init__(self, runtime_dir: str | None = None) -> None:
        directory = runtime_dir or default_runtime_dir()
        self.socket = os.path.join(directory, SIMULATION_SOCKET)
        self._machine = Machine(runtime_dir=directory)
        self._socket = LocalSocket(self.socket, "simulation socket")
        self._addresses: dict[str, int] = {}

    def _get(self, *segments: str | int) -> Any:
        return answer(*self._socket.get(path_of(*segments)))

    def address(self, switch: str | int) -> int:
        """The matrix address of the switch called `switch`, or `switch` itself when it is one.
        Raises NotFound for a name the machine does not have."""
        if isinstance(switch, int):
            return switch
        if switch not in self._addresses:
            self._addresses = {name: state.address
                               for name, state in self._machine.switches().items()}
        if switch not in self._addresses:
            raise NotFound(404, f'No switch with name "{switch}"!',
                           names_hint("switches", switch, list(self._addresses)), NO_SUCH_ITEM)
        return self._addresses[switch]

    def close(self, switch: str | int) -> None:
        """Closes the switch and leaves it closed."""
        self._get("switches", self.address(switch), "close")

    def open(self, switch: str | int) -> None:
        """Opens the switch."""
        self._get("switches", self.address(switch), "open")

    def press(self, switch: str | int, hold: float = 0.0) -> None:
        """One closure and one release of the switch, however quickly presses follow each
        other: the server holds each until the scanner has taken it and its bounce time has
        passed, and returns after the release. `hold`: seconds to keep it closed at least."""
        address = self.address(switch)
        if hold > 0:
            self.close(address)
            time.sleep(hold)
        self._get("switches", address, "press")

    def wire(self, pin: int, switch: str | int | None) -> None:
        """From now on the switch is closed while the output pin is high (a coil wired to a
        switch); None: the pin is wired to nothing."""
        self._get("wires", pin, "none" if switch is None else self.address(switch))

    def closed_switches(self) -> list[int]:
        """The addresses of the closed switches, ascending."""
        return self._get("switches")["closed"]

    def pin(self, pin: int) -> int:
        """The pin's level, 0 or 1."""
        return self._get("pins", pin)["level"]
