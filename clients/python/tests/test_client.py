"""The client against the real server on the simulated board (and its framing on its own)."""

import os
import socket
import threading
import time
import unittest

import tiltor
from tiltor.testing import RunningServer

EXAMPLES = os.environ.get("TILTOR_EXAMPLES",
                          os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples"))
TILT_LAMP_PIN = 103
SPINNER, OUTHOLE = 32, 0


class FramingTest(unittest.TestCase):
    EVENTS = ('{"address":7,"name":"Tilt","priority":10}'
              '{"address":63,"name":"Start \\"}{\\" Button","priority":10,"released":true}'
              '{"address":1,"name":"Ünïcode","priority":0}')

    def test_every_split_gives_the_same_objects(self):
        data = self.EVENTS.encode()
        whole = tiltor.JsonObjectSplitter().feed(data)
        self.assertEqual(len(whole), 3)
        for size in (1, 2, 3, 7, 64):
            with self.subTest(size=size):
                splitter = tiltor.JsonObjectSplitter()
                found = []
                for at in range(0, len(data), size):
                    found += splitter.feed(data[at:at + size])
                self.assertEqual(found, whole)

    def test_events_split_across_reads_of_the_stream(self):
        listener = socket.create_server(("127.0.0.1", 0))
        port = listener.getsockname()[1]

        def serve_in_pieces():
            connection, _ = listener.accept()
            with connection:
                for byte in self.EVENTS.encode():
                    connection.sendall(bytes([byte]))
                    time.sleep(0.001)

        threading.Thread(target=serve_in_pieces, daemon=True).start()
        events = tiltor.Machine(port=port, host="127.0.0.1").events()
        self.assertEqual(next(events), tiltor.SwitchEvent("Tilt", 7, 10, False))
        self.assertEqual(next(events), tiltor.SwitchEvent('Start "}{" Button', 63, 10, True))
        self.assertEqual(next(events).name, "Ünïcode")
        with self.assertRaisesRegex(tiltor.ServerUnreachable, "closed by the server"):
            next(events)
        listener.close()

    def test_unreachable_server_is_named(self):
        with self.assertRaisesRegex(tiltor.ServerUnreachable, "/nowhere/S.tiltor_driver"):
            tiltor.Machine(runtime_dir="/nowhere").lamps()
        with self.assertRaisesRegex(tiltor.ServerUnreachable, "localhost:1"):
            next(tiltor.Machine(port=1).events())


class MachineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = RunningServer(EXAMPLES).__enter__()
        cls.machine = cls.server.machine()
        cls.simulation = cls.server.simulation()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()

    def test_commands_switch_outputs(self):
        self.machine.lamp("Tilt").on()
        self.assertEqual(self.simulation.pin(TILT_LAMP_PIN), 1)
        self.assertIn({"name": "Tilt", "activated": True}, self.machine.lamps())
        self.machine.lamp("Tilt").off()
        self.assertEqual(self.simulation.pin(TILT_LAMP_PIN), 0)
        self.machine.display(2).show(4711)
        self.assertEqual(self.machine.displays()[1]["content"], "0004711")
        self.machine.solenoid("Knocker").trigger()
        self.machine.sound("Bell").play()
        self.machine.flipper("Left Flipper").on()
        self.machine.deactivate()
        self.assertFalse(any(f["activated"] for f in self.machine.flippers()))
        self.machine.activate()
        self.machine.watchdog()

    def test_rules_and_switches(self):
        self.machine.rule("left flipper").enable()
        self.assertTrue(next(r for r in self.machine.rules() if r["name"] == "left flipper")["enabled"])
        self.machine.rule("left flipper").disable()
        switches = self.machine.switches()
        self.assertEqual(len(switches), 13)
        self.assertFalse(switches["Tilt"])

    def test_refusals_carry_status_and_reason(self):
        cases = [
            (lambda: self.machine.lamp("Nosuch").on(), tiltor.NotFound, 404,
             'Not found: No lamp with name "Nosuch"!'),
            (lambda: self.machine.rule("nosuch").enable(), tiltor.NotFound, 404,
             'Not found: No rule with name "nosuch"!'),
            (lambda: self.machine.command("displays", 1, "write_score", "abc"), tiltor.BadRequest,
             400, None),
        ]
        for call, kind, status, reason in cases:
            with self.subTest(status=status, reason=reason):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertIsInstance(caught.exception, tiltor.CommandError)
                self.assertEqual(caught.exception.status, status)
                if reason:
                    self.assertEqual(caught.exception.reason, reason)
                self.assertIn(caught.exception.reason, str(caught.exception))

    def test_events_with_and_without_releases(self):
        closures = self.machine.events()
        everything = self.machine.events(releases=True)
        # A connection is served once the server has registered it: press until both see one.
        for events in (closures, everything):
            self._until_seen(events, SPINNER, "Spinner")
        self.simulation.press(OUTHOLE)
        self.assertEqual(self._next_not(closures, "Spinner"),
                         tiltor.SwitchEvent("Outhole", OUTHOLE, 9, False))
        self.assertEqual(self._next_not(everything, "Spinner"),
                         tiltor.SwitchEvent("Outhole", OUTHOLE, 9, False))
        self.assertEqual(self._next_not(everything, "Spinner"),
                         tiltor.SwitchEvent("Outhole", OUTHOLE, 9, True))

    def _until_seen(self, events, address, name):
        seen = threading.Event()

        def watch():
            for event in events:
                if event.name == name:
                    seen.set()
                    return

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        while not seen.is_set():
            self.simulation.press(address, hold=0.01)
            time.sleep(0.02)
        watcher.join()
        time.sleep(0.1)  # the last presses' events, then nothing more comes

    @staticmethod
    def _next_not(events, name):
        return next(event for event in events if event.name != name)


class ServerGoesAwayTest(unittest.TestCase):
    def test_stream_ends_with_an_error(self):
        with RunningServer(EXAMPLES) as server:
            events = server.machine().events()
            result = {}

            def read():
                try:
                    for _ in events:
                        pass
                except tiltor.ServerUnreachable as error:
                    result["error"] = error

            reader = threading.Thread(target=read)
            reader.start()
            time.sleep(0.2)
            self.assertEqual(server.stop(), 0)
            reader.join(timeout=10)
            self.assertIn("error", result)


if __name__ == "__main__":
    unittest.main()
