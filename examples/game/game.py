#!/usr/bin/env python3
"""A complete little game for tiltor's example machine, written with the Python client.

Attract mode cycles the feature lamps and shows the last score (display 1) and the high score
(display 2). The start button starts a game of three balls: the outhole kicker serves each
ball, the slingshot, pop-bumper and flipper rules run while a ball is in play, targets score
with sounds, and a bonus is counted at each ball's end. Tilt ends the ball without bonus. After
the last ball the high score is kept in a file and the machine returns to attract mode.
"""

import argparse
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "clients", "python"))
import tiltor  # noqa: E402

BALLS = 3
SCORE_DISPLAY, HIGH_SCORE_DISPLAY, BALL_DISPLAY = 1, 2, 5
ATTRACT_LAMPS = ["Bonus 1x", "Bonus 2x", "Special", "Extra Ball", "Match"]
ROLLOVERS = {"Rollover A", "Rollover B", "Rollover C"}
BONUS_UNIT = 1000
# What each switch scores, and the sound it makes.
SCORING = {
    "Left Slingshot": (10, None),
    "Right Slingshot": (10, None),
    "Pop Bumper": (100, "Bell"),
    "Spinner": (10, None),
    "Rollover A": (500, "Chime"),
    "Rollover B": (500, "Chime"),
    "Rollover C": (500, "Chime"),
    "Drop Target": (1000, "Knock"),
}


class HighScore:
    """The best score so far, kept in a JSON file."""

    def __init__(self, path: str) -> None:
        self.path = path

    def get(self) -> int:
        try:
            with open(self.path) as file:
                return int(json.load(file)["high_score"])
        except (OSError, ValueError, KeyError, TypeError):
            return 0

    def offer(self, score: int) -> bool:
        """Keeps `score` if it beats the best; true when it did."""
        if score <= self.get():
            return False
        with open(self.path + ".new", "w") as file:
            json.dump({"high_score": score}, file)
        os.replace(self.path + ".new", self.path)
        return True


class AttractLights:
    """Cycles the feature lamps on a thread of its own until stopped."""

    def __init__(self, machine: tiltor.Machine, step: float = 0.25) -> None:
        self.machine = machine
        self.step = step
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self) -> None:
        turn = 0
        while not self._stop.is_set():
            for index, name in enumerate(ATTRACT_LAMPS):
                lamp = self.machine.lamp(name)
                lamp.on() if index == turn % len(ATTRACT_LAMPS) else lamp.off()
            turn += 1
            self._stop.wait(self.step)

    def stop(self) -> None:
        self._stop.set()
        self._thread.join()
        for name in ATTRACT_LAMPS:
            self.machine.lamp(name).off()


class Game:
    def __init__(self, machine: tiltor.Machine, high_score: HighScore) -> None:
        self.machine = machine
        self.high_score = high_score
        self.last_score = 0
        self.playing = False
        self.attract: AttractLights | None = None

    # --- the modes -------------------------------------------------------------------------
    def enter_attract(self) -> None:
        self.playing = False
        self.set_play_rules(False)
        for name in ("Shoot Again", "Tilt"):
            self.machine.lamp(name).off()
        self.machine.display(SCORE_DISPLAY).show(self.last_score)
        self.machine.display(HIGH_SCORE_DISPLAY).show(self.high_score.get())
        self.attract = AttractLights(self.machine)
        self.machine.lamp("Game Over").on()  # last: attract mode is all set up

    def start_game(self) -> None:
        if self.attract:
            self.attract.stop()
            self.attract = None
        self.machine.lamp("Game Over").off()
        self.playing = True
        self.score = 0
        self.ball = 0
        self.machine.display(SCORE_DISPLAY).show(0)
        self.next_ball()

    def next_ball(self) -> None:
        self.ball += 1
        self.tilted = False
        self.bonus = 0
        self.multiplier = 1
        self.rollovers: set[str] = set()
        self.machine.lamp("Tilt").off()
        self.machine.lamp("Bonus 1x").on()
        self.machine.lamp("Bonus 2x").off()
        self.set_play_rules(True)
        self.machine.display(BALL_DISPLAY).show(self.ball)
        self.machine.solenoid("Outhole Kicker").trigger()

    def end_ball(self) -> None:
        self.set_play_rules(False)
        if not self.tilted:
            self.count_bonus()
        if self.ball < BALLS:
            self.next_ball()
            return
        self.last_score = self.score
        if self.high_score.offer(self.score):
            self.machine.solenoid("Knocker").trigger()
        self.enter_attract()

    def count_bonus(self) -> None:
        for _ in range(self.bonus):
            self.add(BONUS_UNIT * self.multiplier)
            self.machine.sound("Chime").play()
        self.bonus = 0

    def tilt(self) -> None:
        self.tilted = True
        self.set_play_rules(False)
        self.machine.lamp("Tilt").on()
        self.machine.sound("Tilt Buzzer").play()

    def set_play_rules(self, enabled: bool) -> None:
        """Slingshots, pop bumper and flippers act on their own only while a ball is in play."""
        for rule in self.machine.rules():
            item = self.machine.rule(rule["name"])
            item.enable() if enabled else item.disable()

    # --- switches --------------------------------------------------------------------------
    def handle(self, event: tiltor.SwitchEvent) -> None:
        if not self.playing:
            if event.name == "Start Button":
                self.start_game()
            return
        if event.name == "Outhole":
            self.end_ball()
        elif self.tilted:
            return
        elif event.name == "Tilt":
            self.tilt()
        elif event.name in SCORING:
            self.score_switch(event.name)

    def score_switch(self, name: str) -> None:
        points, sound = SCORING[name]
        self.add(points)
        if sound:
            self.machine.sound(sound).play()
        if name == "Drop Target":
            self.bonus += 1
        if name in ROLLOVERS:
            self.bonus += 1
            self.rollovers.add(name)
            if self.rollovers == ROLLOVERS and self.multiplier == 1:
                self.multiplier = 2
                self.machine.lamp("Bonus 2x").on()

    def add(self, points: int) -> None:
        self.score += points
        self.machine.display(SCORE_DISPLAY).show(self.score)

    def run(self) -> None:
        self.enter_attract()
        try:
            for event in self.machine.events():
                self.handle(event)
        finally:
            if self.attract:
                self.attract.stop()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runtime-dir", help="where the server's sockets are (default: as the server)")
    parser.add_argument("--port", type=int, default=9980, help="the event stream's port")
    parser.add_argument("--high-score-file", default="high_score.json")
    arguments = parser.parse_args()
    machine = tiltor.Machine(runtime_dir=arguments.runtime_dir, port=arguments.port)
    try:
        Game(machine, HighScore(arguments.high_score_file)).run()
    except tiltor.ServerUnreachable as error:
        print(f"game: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
