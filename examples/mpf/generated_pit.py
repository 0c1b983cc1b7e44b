"""MPF's platform integration test of the config `tiltor_server --mpf-config` writes for the
example machine (run by test_mpf.py): MPF loaded it as it is, every item of the example machine
is there under its generated name, and the numbers reach the right pins."""

import os

from mpf.tests.MpfPlatformIntegrationTest import MpfPlatformIntegrationTest

import tiltor
from pit_support import Waiting

KNOCKER_PIN, TILT_LAMP_PIN = 69, 103


class GeneratedPit(Waiting, MpfPlatformIntegrationTest):
    async def run_test(self):
        simulation = tiltor.Simulation(os.environ["TILTOR_RUNTIME_DIR"])
        counts = (len(self.machine.switches), len(self.machine.coils), len(self.machine.lights),
                  len(self.machine.segment_displays))
        assert counts == (13, 7, 8, 5), counts
        assert "start" in self.machine.switches["s_start_button"].tags

        simulation.close("Spinner")
        await self.until(lambda: self.machine.switches["s_spinner"].state == 1, "switch active")
        simulation.open("Spinner")
        before = simulation._get("pins", KNOCKER_PIN)["rose_ns"]
        self.machine.coils["c_knocker"].pulse()
        await self.until(lambda: simulation._get("pins", KNOCKER_PIN)["rose_ns"] != before,
                         "knocker pulsed")
        self.machine.lights["l_tilt"].on()
        await self.until(lambda: simulation.pin(TILT_LAMP_PIN) == 1, "tilt lamp on")
