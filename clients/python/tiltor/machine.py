"""The machine as a game program sees it: switch events in, commands out."""

import os
from typing import Any, Iterator

from .events import SwitchEvent, stream
from .unix_http import path_of, request

DEFAULT_RUNTIME_DIR = "/tmp/tiltor_driver-runtime"
COMMAND_SOCKET = "S.tiltor_driver"


def default_runtime_dir() -> str:
    """Where the server puts its sockets: $XDG_RUNTIME_DIR, else /tmp/tiltor_driver-runtime."""
    return os.environ.get("XDG_RUNTIME_DIR") or DEFAULT_RUNTIME_DIR


class _Item:
    def __init__(self, machine: "Machine", kind: str, name: str | int) -> None:
        self._machine = machine
        self._kind = kind
        self.name = name

    def _do(self, *action: str | int) -> None:
        self._machine.command(self._kind, self.name, *action)

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.name!r})"


class Lamp(_Item):
    def on(self) -> None:
        self._do("activate")

    def off(self) -> None:
        self._do("deactivate")


class Flipper(Lamp):
    """A flipper relay: on() lets the player flip."""


class Solenoid(_Item):
    def trigger(self) -> None:
        """One pulse; returns when it has started."""
        self._do("trigger")


class Sound(_Item):
    def play(self) -> None:
        self._do("play")


class Display(_Item):
    def show(self, score: int) -> None:
        self._do("write_score", int(score))


class Rule(_Item):
    def enable(self) -> None:
        self._do("enable")

    def disable(self) -> None:
        self._do("disable")


class Machine:
    """tiltor's two interfaces: the event stream (TCP `host`:`port`) and the command socket in
    `runtime_dir` (by default where the server puts it)."""

    def __init__(self, runtime_dir: str | None = None, host: str = "localhost",
                 port: int = 9980) -> None:
        self.runtime_dir = runtime_dir or default_runtime_dir()
        self.command_socket = os.path.join(self.runtime_dir, COMMAND_SOCKET)
        self.host = host
        self.port = port

    def events(self, releases: bool = False) -> Iterator[SwitchEvent]:
        """Every switch closure (and release, when asked for) from now on, in the order the
        server sends them. Raises ServerUnreachable when the server cannot be reached or goes
        away."""
        return stream(self.host, self.port, releases)

    def command(self, *segments: str | int) -> Any:
        """Any command by its path segments, e.g. command("lamps", "Tilt", "activate")."""
        return request(self.command_socket, path_of(*segments), "command socket")

    def lamp(self, name: str) -> Lamp:
        return Lamp(self, "lamps", name)

    def flipper(self, name: str) -> Flipper:
        return Flipper(self, "flippers", name)

    def solenoid(self, name: str) -> Solenoid:
        return Solenoid(self, "solenoids", name)

    def sound(self, name: str) -> Sound:
        return Sound(self, "sounds", name)

    def display(self, number: int) -> Display:
        return Display(self, "displays", number)

    def rule(self, name: str) -> Rule:
        return Rule(self, "rules", name)

    def activate(self) -> None:
        """Displays and flipper relays on."""
        self.command("activate")

    def deactivate(self) -> None:
        """Displays, lamps and flipper relays off."""
        self.command("deactivate")

    def watchdog(self) -> None:
        """A sign of life for the server's watchdog."""
        self.command("watchdog")

    def switches(self) -> dict[str, bool]:
        """Every switch's name and whether it is closed now."""
        return {entry["name"]: entry["closed"] for entry in self.command("switches")["switches"]}

    def lamps(self) -> list[dict[str, Any]]:
        return self.command("lamps")["lamps"]

    def flippers(self) -> list[dict[str, Any]]:
        return self.command("flippers")["flippers"]

    def solenoids(self) -> list[dict[str, Any]]:
        return self.command("solenoids")["solenoids"]

    def sounds(self) -> list[dict[str, Any]]:
        return self.command("sounds")["sounds"]

    def displays(self) -> list[dict[str, Any]]:
        return self.command("displays")["displays"]

    def rules(self) -> list[dict[str, Any]]:
        return self.command("rules")["rules"]
