"""A whole game of the example game, played by pressing switches on the simulated board."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "clients", "python"))
from tiltor.testing import RunningServer  # noqa: E402

MACHINE = os.path.join(HERE, "..")
ADDRESS = {"Start Button": 63, "Outhole": 0, "Tilt": 7, "Pop Bumper": 16, "Drop Target": 40,
           "Rollover A": 24, "Rollover B": 25, "Rollover C": 26, "Spinner": 32,
           "Left Slingshot": 8}


def wait_until(condition, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + condition.__doc__)
        time.sleep(0.02)


class PlaythroughTest(unittest.TestCase):
    def setUp(self):
        self.server = RunningServer(MACHINE).__enter__()
        self.addCleanup(self.server.__exit__)
        self.machine = self.server.machine()
        self.simulation = self.server.simulation()
        self.high_score_file = os.path.join(tempfile.mkdtemp(), "high_score.json")
        self.game = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "game.py"), "--runtime-dir", self.server.runtime_dir,
             "--port", str(self.server.port), "--high-score-file", self.high_score_file],
            stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.game.wait)
        self.addCleanup(self.game.kill)

    def lamp(self, name):
        return next(lamp["activated"] for lamp in self.machine.lamps() if lamp["name"] == name)

    def display(self, number):
        return self.machine.displays()[number - 1]["content"]

    def press(self, name):
        self.simulation.press(ADDRESS[name], hold=0.1)
        time.sleep(0.06)  # past the bounce time before the next press

    def play(self, name, score):
        self.press(name)
        wait_until(lambda: int(self.display(1)) == score)

    def drain(self, next_ball):
        self.press("Outhole")
        wait_until(lambda: int(self.display(5)) == next_ball)

    def test_a_whole_game(self):
        def in_attract():
            "attract mode"
            return self.lamp("Game Over")
        wait_until(in_attract)

        # Attract mode shows once the game is subscribed: one press starts it.
        self.press("Start Button")
        wait_until(lambda: self.display(5).strip("0") == "1")
        self.assertFalse(self.lamp("Game Over"))
        rules = self.machine.rules()
        self.assertTrue(all(rule["enabled"] for rule in rules), rules)

        # Ball 1: all three rollovers double the bonus; 4 bonus units x 2000 at the drain.
        self.play("Pop Bumper", 100)
        self.play("Rollover A", 600)
        self.play("Rollover B", 1100)
        self.play("Rollover C", 1600)

        def doubled():
            "the Bonus 2x lamp (the game lights it after the score)"
            return self.lamp("Bonus 2x")
        wait_until(doubled)
        self.play("Drop Target", 2600)
        self.drain(next_ball=2)
        self.assertEqual(int(self.display(1)), 10600)

        # Ball 2: a tilt ends scoring and the bonus.
        self.play("Left Slingshot", 10610)
        self.press("Tilt")
        wait_until(lambda: self.lamp("Tilt"))
        self.press("Drop Target")
        self.drain(next_ball=3)
        self.assertEqual(int(self.display(1)), 10610)
        self.assertFalse(self.lamp("Tilt"))

        # Ball 3, then game over.
        self.play("Spinner", 10620)
        self.play("Drop Target", 11620)
        self.press("Outhole")
        wait_until(in_attract)

        def final_scores():
            "the last score and the new high score"
            return self.display(1) == "0012620" and self.display(2) == "0012620"
        wait_until(final_scores)
        self.assertFalse(self.lamp("Tilt"))
        self.assertFalse(self.lamp("Shoot Again"))
        self.assertFalse(any(rule["enabled"] for rule in self.machine.rules()))
        with open(self.high_score_file) as file:
            self.assertEqual(json.load(file), {"high_score": 12620})
        # What the game told the person at the terminal, in order.
        self.game.terminate()
        said = self.game.communicate(timeout=10)[0]
        expected = ["game: attract mode: last score 0", "game: game started", "game: ball 1 of 3",
                    "game: Pop Bumper: +100, score 100", "game: all rollovers: bonus doubled",
                    "game: bonus: 4 x 2000", "game: ball 2 of 3", "game: tilt:",
                    "game: ball 3 of 3", "game: game over: score 12620",
                    "game: new high score: 12620", "game: attract mode: last score 12620"]
        at = 0
        for line in expected:
            found = said.find(line, at)
            self.assertNotEqual(found, -1, f"{line!r} not said (in order) in:\n{said}")
            at = found


if __name__ == "__main__":
    unittest.main()
