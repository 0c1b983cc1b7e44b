"""Handles of the machine's items. Each method sends one command through the machine it came
from: with tiltor.Machine it returns when the server has answered, with tiltor.aio.Machine it
returns an awaitable."""

from typing import Any, Protocol

from .protocol import score_value


class Commands(Protocol):
    def command(self, *segments: str | int) -> Any: ...


class Item:
    """One named item; `name` as the documents give it (case-sensitive)."""

    kind = ""

    def __init__(self, machine: Commands, name: str | int) -> None:
        self._machine = machine
        self.name = name

    def _do(self, *action: str | int) -> Any:
        return self._machine.command(self.kind, self.name, *action)

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.name!r})"


class Lamp(Item):
    """A lamp: on or off."""

    kind = "lamps"

    def on(self) -> Any:
        """Switches the lamp on."""
        return self._do("activate")

    def off(self) -> Any:
        """Switches the lamp off."""
        return self._do("deactivate")


class Flipper(Lamp):
    """A flipper relay: on() lets the player flip, off() stops that."""

    kind = "flippers"


class Solenoid(Item):
    """A coil, pulsed for its configured length (the server keeps its rest time)."""

    kind = "solenoids"

    def trigger(self) -> Any:
        """One pulse; answers when it has started (or, while the coil rests, when the pulse
        it was merged into starts)."""
        return self._do("trigger")


class Sound(Item):
    """A sound of the sound board."""

    kind = "sounds"

    def play(self) -> Any:
        """Plays the sound; a play asked for while it plays follows it."""
        return self._do("play")


class Display(Item):
    """A score display, by its number (1-5 on the example machine)."""

    kind = "displays"

    def show(self, score: int) -> Any:
        """Shows `score`, a whole number from 0 to 4294967295 (all nines when it has more digits
        than the display); anything else raises ValueError before it is sent."""
        return self._do("write_score", score_value(score))


class Rule(Item):
    """A switch rule the server carries out itself (flippers, slingshots, pop bumpers)."""

    kind = "rules"

    def enable(self) -> Any:
        """The server acts on the rule's switch from now on."""
        return self._do("enable")

    def disable(self) -> Any:
        """The server no longer acts on the switch; a held output is released."""
        return self._do("disable")
