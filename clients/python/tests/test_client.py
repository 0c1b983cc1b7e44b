"""The client against the real server on the simulated board (and its framing on its own)."""

import asyncio
import os
import socket
import tempfile
import threading
import time
import unittest

import tiltor
from tiltor import aio, protocol
from tiltor.machine import names_no_item
from tiltor.testing import RunningServer

EXAMPLES = os.environ.get("TILTOR_EXAMPLES",
                          os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples"))
TILT_LAMP_PIN = 103
SPINNER, OUTHOLE = 32, 0


def wait_until(condition, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out")
        time.sleep(0.01)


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
                self.assertEqual(connection.recv(100), b'{"ping":1}')
                for byte in ('{"pong":1}' + self.EVENTS).encode():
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

    def test_unreachable_server_is_named_with_what_to_check(self):
        with self.assertRaisesRegex(tiltor.ServerUnreachable,
                                    "/nowhere/S.tiltor_driver.*no socket file.*make run"):
            tiltor.Machine(runtime_dir="/nowhere").lamps()
        with self.assertRaisesRegex(tiltor.ServerUnreachable, "localhost:1.*input-port"):
            tiltor.Machine(port=1).events()
        # A socket file nobody listens on: a server that ended without cleaning up.
        with tempfile.TemporaryDirectory() as directory:
            stale = socket.socket(socket.AF_UNIX)
            stale.bind(os.path.join(directory, "S.tiltor_driver"))
            stale.close()
            with self.assertRaisesRegex(tiltor.ServerUnreachable, "no server answers"):
                tiltor.Machine(runtime_dir=directory).lamps()


class ClientChecksTest(unittest.TestCase):
    """What the client refuses before anything is sent."""

    def test_display_numbers_and_scores_outside_their_range(self):
        machine = tiltor.Machine(runtime_dir="/nowhere")
        for number in (0, 256, -1, 1.5, "1", True):
            with self.subTest(number=number):
                with self.assertRaisesRegex(ValueError, "from 1 to 255"):
                    machine.display(number)
        for score in (-1, 4294967296, 12.7, "12", None):
            with self.subTest(score=score):
                with self.assertRaisesRegex(ValueError, "from 0 to 4294967295"):
                    machine.display(1).show(score)


class ReplyCodeTest(unittest.TestCase):
    """The refusal's code read from its header, and a server that sends none."""

    NO_LAMP = (b'HTTP/1.1 404 Not found: No lamp with name "Nosuch"!\r\n'
               b"Connection: Close\r\n")

    def test_the_code_is_read_from_the_header_in_any_case(self):
        cases = [
            (self.NO_LAMP + b"Tiltor-Refusal: no_such_item\r\n\r\n", tiltor.NO_SUCH_ITEM),
            (self.NO_LAMP + b"tiltor-refusal:fault\r\n\r\n", tiltor.FAULT),
            (self.NO_LAMP + b"\r\n", ""),
            (b'HTTP/1.1 200 OK\r\nContent-Type: text/json\r\n\r\n{"a":1}', ""),
        ]
        for reply, code in cases:
            with self.subTest(reply=reply):
                self.assertEqual(protocol.parse_reply(reply)[3], code)

    def test_whether_a_refusal_names_no_item(self):
        lamp = ("lamps", "Nosuch", "activate")
        reason = 'Not found: No lamp with name "Nosuch"!'
        cases = [
            (lamp, 404, reason, tiltor.NO_SUCH_ITEM, True),
            (lamp, 404, reason, tiltor.NO_SUCH_ACTION, False),  # the code decides
            (lamp, 404, reason, "", True),  # a server from before the codes: its text
            (lamp, 404, 'Not found: No action with name "x" on lamps!', "", False),
            (("displays", 9, "write_score", 1), 404, 'Not found: No display with number "9"!', "",
             True),
            (("motors", "x"), 404, "Not found: No item type called motors",
             tiltor.NO_SUCH_KIND, False),
            (lamp, 400, reason, tiltor.NO_SUCH_ITEM, False),
        ]
        for segments, status, reason, code, expected in cases:
            with self.subTest(segments=segments, code=code):
                self.assertEqual(names_no_item(segments, status, reason, code), expected)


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

    def test_a_wired_switch_follows_its_coil(self):
        self.simulation.wire(TILT_LAMP_PIN, "Spinner")
        try:
            self.machine.lamp("Tilt").on()
            wait_until(lambda: self.machine.switches()["Spinner"].closed)
            self.machine.lamp("Tilt").off()
            wait_until(lambda: not self.machine.switches()["Spinner"].closed)
        finally:
            self.simulation.wire(TILT_LAMP_PIN, None)

    def test_rules_and_switches(self):
        self.machine.rule("left flipper").enable()
        self.assertTrue(next(r for r in self.machine.rules() if r["name"] == "left flipper")["enabled"])
        self.machine.rule("left flipper").disable()
        switches = self.machine.switches()
        self.assertEqual(len(switches), 13)
        self.assertFalse(switches["Tilt"])
        self.assertEqual(switches["Tilt"], tiltor.SwitchState("Tilt", 7, False))
        self.simulation.close("Tilt")
        try:
            wait_until(lambda: self.machine.switches()["Tilt"].closed)
        finally:
            self.simulation.open("Tilt")

    def test_refusals_carry_status_reason_and_code(self):
        cases = [
            (lambda: self.machine.lamp("Nosuch").on(), tiltor.NotFound, 404, tiltor.NO_SUCH_ITEM,
             'Not found: No lamp with name "Nosuch"!', '"Shoot Again", "Special"'),
            (lambda: self.machine.lamp("game over").on(), tiltor.NotFound, 404,
             tiltor.NO_SUCH_ITEM, None, 'did you mean "Game Over"? names are case-sensitive'),
            (lambda: self.machine.lamp("Gameover").on(), tiltor.NotFound, 404, tiltor.NO_SUCH_ITEM,
             None, 'did you mean "Game Over"?'),
            (lambda: self.machine.rule("nosuch").enable(), tiltor.NotFound, 404,
             tiltor.NO_SUCH_ITEM, 'Not found: No rule with name "nosuch"!', '"left flipper"'),
            (lambda: self.machine.display(6).show(1), tiltor.NotFound, 404, tiltor.NO_SUCH_ITEM,
             'Not found: No display with number "6"!', "displays are 1, 2, 3, 4, 5"),
            (lambda: self.machine.command("lamps", "Tilt", "blink"), tiltor.NotFound, 404,
             tiltor.NO_SUCH_ACTION, 'Not found: No action with name "blink" on lamps!', None),
            (lambda: self.machine.command("motors"), tiltor.NotFound, 404, tiltor.NO_SUCH_KIND,
             "Not found: No item type called motors", None),
            (lambda: self.machine.command("displays", 1, "write_score", "abc"), tiltor.BadRequest,
             400, tiltor.BAD_VALUE, None, None),
            # The rule exists, its switch does not: no hint about rules.
            (lambda: self.machine.command("rules", "left flipper", "set",
                                          '{"switch": "Nowhere", "hold": "Left Flipper"}'),
             tiltor.NotFound, 404, tiltor.NO_SUCH_ITEM,
             'Not found: No switch with name "Nowhere"!', None),
            (lambda: self.simulation.press("Nosuch"), tiltor.NotFound, 404, tiltor.NO_SUCH_ITEM,
             None, '"Start Button", "Outhole"'),
        ]
        for call, kind, status, code, reason, hint in cases:
            with self.subTest(status=status, reason=reason, hint=hint):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertIsInstance(caught.exception, tiltor.CommandError)
                self.assertEqual(caught.exception.status, status)
                self.assertEqual(caught.exception.code, code)
                if reason:
                    self.assertEqual(caught.exception.reason, reason)
                self.assertIn(caught.exception.reason, str(caught.exception))
                if hint:
                    self.assertIn(hint, str(caught.exception))
                else:
                    self.assertEqual(caught.exception.hint, "")

    def test_a_press_right_after_events_returns_arrives(self):
        for attempt in range(20):
            with self.subTest(attempt=attempt), self.machine.events() as events:
                self.simulation.close("Outhole")
                self.assertEqual(events.next_event(timeout=5),
                                 tiltor.SwitchEvent("Outhole", OUTHOLE, 9, False))
                self.simulation.open("Outhole")
                time.sleep(0.03)  # past the bounce time: the next closure counts

    def test_next_event_waits_no_longer_than_asked(self):
        with self.machine.events() as events:
            started = time.monotonic()
            self.assertIsNone(events.next_event(timeout=0.2))
            self.assertGreaterEqual(time.monotonic() - started, 0.2)

    def test_events_with_and_without_releases(self):
        with self.machine.events() as closures, self.machine.events(releases=True) as everything:
            self.simulation.press("Outhole")
            self.assertEqual(closures.next_event(5), tiltor.SwitchEvent("Outhole", OUTHOLE, 9))
            self.assertEqual(everything.next_event(5), tiltor.SwitchEvent("Outhole", OUTHOLE, 9))
            self.assertEqual(everything.next_event(5),
                             tiltor.SwitchEvent("Outhole", OUTHOLE, 9, True))

    def test_presses_back_to_back_are_each_one_closure_and_one_release(self):
        with self.machine.events(releases=True) as everything:
            for switch in ("Outhole", OUTHOLE) * 3:  # by name and by address
                self.simulation.press(switch)
            for _ in range(6):
                self.assertEqual(everything.next_event(5),
                                 tiltor.SwitchEvent("Outhole", OUTHOLE, 9))
                self.assertEqual(everything.next_event(5),
                                 tiltor.SwitchEvent("Outhole", OUTHOLE, 9, True))


class AsyncioTest(unittest.IsolatedAsyncioTestCase):
    """tiltor.aio against the real server: events and commands in one loop."""

    @classmethod
    def setUpClass(cls):
        cls.server = RunningServer(EXAMPLES).__enter__()
        cls.simulation = cls.server.simulation()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()

    def machine(self):
        return aio.Machine(runtime_dir=self.server.runtime_dir, port=self.server.port)

    async def test_events_and_commands_in_one_loop(self):
        async with self.machine() as machine, machine.events(releases=True) as events:
            await asyncio.to_thread(self.simulation.close, "Start Button")
            self.assertEqual(await events.next_event(5),
                             tiltor.SwitchEvent("Start Button", 63, 10))
            await machine.lamp("Tilt").on()
            self.assertEqual(self.simulation.pin(TILT_LAMP_PIN), 1)
            await machine.display(2).show(4711)
            self.assertEqual((await machine.displays())[1]["content"], "0004711")
            self.assertTrue((await machine.switches())["Start Button"])
            await asyncio.to_thread(self.simulation.open, "Start Button")
            self.assertEqual(await events.next_event(5),
                             tiltor.SwitchEvent("Start Button", 63, 10, True))
            self.assertIsNone(await events.next_event(0.1))
            await machine.lamp("Tilt").off()

    async def test_async_for_alongside_a_timer(self):
        async with self.machine() as machine, machine.events() as events:
            async def press_later():
                await asyncio.sleep(0.05)
                await asyncio.to_thread(self.simulation.press, "Outhole")

            presser = asyncio.create_task(press_later())
            async for event in events:
                self.assertEqual(event.name, "Outhole")
                break
            await presser
            self.assertIsNone(await machine.watchdog())

    async def test_refusals_and_an_absent_server(self):
        async with self.machine() as machine:
            with self.assertRaisesRegex(tiltor.NotFound, 'did you mean "Game Over"'):
                await machine.lamp("Gameover").on()
            with self.assertRaises(tiltor.BadRequest):
                await machine.command("displays", 1, "write_score", "abc")
        with self.assertRaisesRegex(tiltor.ServerUnreachable, "no socket file"):
            await aio.Machine(runtime_dir="/nowhere").lamps()
        with self.assertRaisesRegex(tiltor.ServerUnreachable, "localhost:1"):
            async with aio.Machine(port=1).events():
                pass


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
            self.assertEqual(server.stop(), 0)
            reader.join(timeout=10)
            self.assertIn("error", result)


if __name__ == "__main__":
    unittest.main()
