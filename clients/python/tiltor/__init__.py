"""A client for tiltor, the pinball driver server: switch events in, lamps, coils, sounds and
score displays out.

    import tiltor
    with tiltor.Machine() as machine, machine.events() as events:
        for event in events:
            if event.name == "Start Button":
                machine.display(1).show(0)

tiltor.aio has the same for asyncio; tiltor.Simulation presses switches of the simulated board;
tiltor.testing.RunningServer runs a real server for a game's tests.
"""

from .errors import (BAD_VALUE, FAULT, NO_SUCH_ACTION, NO_SUCH_ITEM, NO_SUCH_KIND, BadRequest,
                     CommandError, NotFound, ServerUnreachable)
from .events import EventStream, JsonObjectSplitter, SwitchEvent
from .items import Display, Flipper, Item, Lamp, Rule, Solenoid, Sound
from .machine import Machine, SwitchState
from .simulation import Simulation

__version__ = "0.2.0"

__all__ = ["BAD_VALUE", "FAULT", "NO_SUCH_ACTION", "NO_SUCH_ITEM", "NO_SUCH_KIND", "BadRequest", "CommandError", "Display", "EventStream", "Flipper", "Item",
           "JsonObjectSplitter", "Lamp", "Machine", "NotFound", "Rule", "ServerUnreachable",
           "Simulation", "Solenoid", "Sound", "SwitchEvent", "SwitchState", "__version__"]
