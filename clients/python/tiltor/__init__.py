"""A client for tiltor, the pinball driver server: switch events in, lamps, coils, sounds and
score displays out.

    import tiltor
    machine = tiltor.Machine()
    for event in machine.events():
        if event.name == "Start Button":
            machine.display(1).show(0)
"""

from .errors import BadRequest, CommandError, NotFound, ServerUnreachable
from .events import JsonObjectSplitter, SwitchEvent
from .machine import Machine
from .simulation import Simulation

__all__ = ["BadRequest", "CommandError", "JsonObjectSplitter", "Machine", "NotFound",
           "ServerUnreachable", "Simulation", "SwitchEvent"]
