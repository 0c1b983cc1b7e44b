"""MPF's platform integration test of the example machine through tiltor (run by test_mpf.py:
`mpf game <folder> -t -b -pit tiltor_pit.py`). It checks, through tiltor's own sockets, that what
MPF does reaches the machine's pins and what the machine does reaches MPF. TILTOR_RUNTIME_DIR
names the server's runtime directory; TILTOR_PIT_READY, when set, is a file written at the end,
after which the test keeps MPF running with a lamp and a flipper relay on (to be killed)."""

import asyncio
import os

from mpf.tests.MpfPlatformIntegrationTest import MpfPlatformIntegrationTest

import tiltor
from pit_support import Waiting

OUTHOLE_KICKER_PIN, KNOCKER_PIN, LEFT_FLIPPER_PIN, TILT_LAMP_PIN, BELL_PIN = 65, 69, 73, 103, 114
LEFT_SLING_PIN = 66


class TiltorPit(Waiting, MpfPlatformIntegrationTest):
    def rose(self, pin):
        return self.simulation._get("pins", pin)["rose_ns"]

    async def run_test(self):
        runtime = os.environ["TILTOR_RUNTIME_DIR"]
        self.simulation = tiltor.Simulation(runtime)
        tiltor_machine = tiltor.Machine(runtime_dir=runtime)

        # Attract mode: the slingshot's switch kicks nothing. MPF's autofire coil is off until a
        # ball starts, and the rule document's own rule stands aside while MPF is connected.
        before = self.rose(LEFT_SLING_PIN)
        self.simulation.close("Left Slingshot")
        await self.until(lambda: self.machine.switches["s_left_slingshot"].state == 1, "sling hit")
        await asyncio.sleep(0.3)  # a kick would have come in a few milliseconds
        self.simulation.open("Left Slingshot")
        assert self.rose(LEFT_SLING_PIN) == before, "the sling kicked in attract mode"

        # A switch closed on the machine is active in MPF.
        self.simulation.close("Drop Target")
        await self.until(lambda: self.machine.switches["s_drop_target"].state == 1, "switch active")
        self.simulation.open("Drop Target")
        await self.until(lambda: self.machine.switches["s_drop_target"].state == 0, "switch inactive")

        # A pulse from MPF pulses the coil's pin (high, then low again).
        before = self.rose(KNOCKER_PIN)
        self.machine.coils["c_knocker"].pulse()
        await self.until(lambda: self.rose(KNOCKER_PIN) != before, "knocker pulsed")
        await self.until(lambda: self.simulation.pin(KNOCKER_PIN) == 0, "knocker released")

        # A lamp and a score reach their pin and the display.
        self.machine.lights["l_tilt"].on()
        await self.until(lambda: self.simulation.pin(TILT_LAMP_PIN) == 1, "tilt lamp on")
        self.machine.segment_displays["display1"].add_text("1234567", key="pit")
        await self.until(lambda: tiltor_machine.displays()[0]["content"] == "1234567", "text shown")
        self.machine.segment_displays["display1"].remove_text_by_key("pit")

        # A sound plays.
        before = self.rose(BELL_PIN)
        self.machine.hardware_sound_systems["default"].play(1)
        await self.until(lambda: self.rose(BELL_PIN) != before, "bell played")

        # A flipper enabled by MPF holds its relay while its button is closed, with MPF doing
        # nothing: the rule runs in tiltor.
        self.machine.flippers["left_flipper"].enable()
        await self.until(lambda: any(r["name"].startswith("mpf coil") for r in tiltor_machine.rules()),
                         "flipper rule set")
        self.simulation.close("Left Flipper Button")
        await self.until(lambda: self.simulation.pin(LEFT_FLIPPER_PIN) == 1, "flipper held")
        self.simulation.open("Left Flipper Button")
        await self.until(lambda: self.simulation.pin(LEFT_FLIPPER_PIN) == 0, "flipper released")
        self.machine.flippers["left_flipper"].disable()

        # A game: the ball rests in the outhole (the trough); the start button starts a game,
        # whose first ball the outhole kicker ejects onto the playfield.
        self.simulation.close("Outhole")
        await self.until(lambda: self.machine.ball_devices["bd_trough"].balls == 1,
                         "ball in the trough", 10)
        before = self.rose(OUTHOLE_KICKER_PIN)
        self.simulation.press("Start Button")
        await self.until(lambda: self.machine.game is not None, "game started", 10)
        await self.until(lambda: self.rose(OUTHOLE_KICKER_PIN) != before, "ball ejected", 10)
        self.simulation.open("Outhole")

        # The score player: the ball number on the fifth display, the score on the first, which
        # follows the score as it changes (update_method: stack).
        await self.until(lambda: tiltor_machine.displays()[4]["content"].endswith("1"),
                         "ball 1 shown")
        self.machine.game.player.score += 1230
        await self.until(lambda: tiltor_machine.displays()[0]["content"].endswith("1230"),
                         "score shown")

        # In play the slingshot kicks, through MPF's rule carried out in tiltor.
        await self.until(lambda: any(r["name"] == "mpf coil 1" for r in tiltor_machine.rules()),
                         "the sling's rule set at ball start", 10)
        before = self.rose(LEFT_SLING_PIN)
        self.simulation.close("Left Slingshot")
        await self.until(lambda: self.rose(LEFT_SLING_PIN) != before, "sling kicked")
        self.simulation.open("Left Slingshot")

        ready = os.environ.get("TILTOR_PIT_READY")
        if ready:  # outputs on, then wait to be killed
            self.machine.coils["c_left_flipper"].enable()
            await self.until(lambda: self.simulation.pin(LEFT_FLIPPER_PIN) == 1, "relay on")
            with open(ready, "w") as file:
                file.write("ready")
            self.runner.keep_alive()
