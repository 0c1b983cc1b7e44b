#!/usr/bin/env python3
"""A complete little game for tiltor's example machine, written with the asyncio client.

Attract mode cycles the feature lamps and shows the last score (display 1) and the high score
(display 2). The start button starts a game of three balls: the outhole kicker serves each
ball, the slingshot, pop-bumper and flipper rules run while a ball is in play, targets score
with sounds, and a bonus is counted at each ball's end. Tilt ends the ball without bonus. After
the last ball the high score is kept in a file and the machine returns to attract mode.
"""

import argparse
import asyncio
import itertools
import json
import os
import sys
from typing import Callable

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "clients", "python"))
import tiltor  # noqa: E402
from tiltor import aio  # noqa: E402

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


class Game:
    """The rules of the game; `say` reports what happens (the terminal, in `make demo`)."""

    def __init__(self, machine: aio.Machine, high_score: HighScore,
                 say: Callable[[str], None] = print) -> None:
        self.machine = machine
        self.high_score = high_score
        self.say = say
        self.last_score = 0
        self.playing = False
        self.attract: asyncio.Task[None] | None = None

    # --- the modes -------------------------------------------------------------------------
    async def enter_attract(self) -> None:
        self.playing = False
        await self.set_play_rules(False)
        for name in ("Shoot Again", "Tilt"):
            await self.machine.lamp(name).off()
        await self.machine.display(SCORE_DISPLAY).show(self.last_score)
        await self.machine.display(HIGH_SCORE_DISPLAY).show(self.high_score.get())
        self.attract = asyncio.create_task(self.cycle_attract_lamps())
        await self.machine.lamp("Game Over").on()  # last: attract mode is all set up
        self.say(f"attract mode: last score {self.last_score}, high score {self.high_score.get()}"
                 " (press Start Button)")

    async def cycle_attract_lamps(self, step: float = 0.25) -> None:
        for turn in itertools.count():
            for index, name in enumerate(ATTRACT_LAMPS):
                lamp = self.machine.lamp(name)
                await (lamp.on() if index == turn % len(ATTRACT_LAMPS) else lamp.off())
            await asyncio.sleep(step)

    async def leave_attract(self) -> None:
        if self.attract:
            self.attract.cancel()
            await asyncio.gather(self.attract, return_exceptions=True)
            self.attract = None
            for name in ATTRACT_LAMPS:
                await self.machine.lamp(name).off()

    async def start_game(self) -> None:
        await self.leave_attract()
        await self.machine.lamp("Game Over").off()
        self.playing = True
        self.score = 0
        self.ball = 0
        await self.machine.display(SCORE_DISPLAY).show(0)
        self.say("game started")
        await self.next_ball()

    async def next_ball(self) -> None:
        self.ball += 1
        self.tilted = False
        self.bonus = 0
        self.multiplier = 1
        self.rollovers: set[str] = set()
        await self.machine.lamp("Tilt").off()
        await self.machine.lamp("Bonus 1x").on()
        await self.machine.lamp("Bonus 2x").off()
        await self.set_play_rules(True)
        await self.machine.display(BALL_DISPLAY).show(self.ball)
        await self.machine.solenoid("Outhole Kicker").trigger()
        self.say(f"ball {self.ball} of {BALLS}")

    async def end_ball(self) -> None:
        await self.set_play_rules(False)
        if not self.tilted:
            await self.count_bonus()
        if self.ball < BALLS:
            await self.next_ball()
            return
        self.last_score = self.score
        self.say(f"game over: score {self.score}")
        if self.high_score.offer(self.score):
            self.say(f"new high score: {self.score}")
            await self.machine.solenoid("Knocker").trigger()
        await self.enter_attract()

    async def count_bonus(self) -> None:
        if self.bonus:
            self.say(f"bonus: {self.bonus} x {BONUS_UNIT * self.multiplier}")
        for _ in range(self.bonus):
            await self.add(BONUS_UNIT * self.multiplier)
            await self.machine.sound("Chime").play()
        self.bonus = 0

    async def tilt(self) -> None:
        self.tilted = True
        await self.set_play_rules(False)
        await self.machine.lamp("Tilt").on()
        await self.machine.sound("Tilt Buzzer").play()
        self.say("tilt: the ball ends without bonus")

    async def set_play_rules(self, enabled: bool) -> None:
        """Slingshots, pop bumper and flippers act on their own only while a ball is in play."""
        for rule in await self.machine.rules():
            item = self.machine.rule(rule["name"])
            await (item.enable() if enabled else item.disable())

    # --- switches --------------------------------------------------------------------------
    async def handle(self, event: tiltor.SwitchEvent) -> None:
        if not self.playing:
            if event.name == "Start Button":
                await self.start_game()
            return
        if event.name == "Outhole":
            await self.end_ball()
        elif self.tilted:
            return
        elif event.name == "Tilt":
            await self.tilt()
        elif event.name in SCORING:
            await self.score_switch(event.name)

    async def score_switch(self, name: str) -> None:
        points, sound = SCORING[name]
        await self.add(points)
        self.say(f"{name}: +{points}, score {self.score}")
        if sound:
            await self.machine.sound(sound).play()
        if name == "Drop Target":
            self.bonus += 1
        if name in ROLLOVERS:
            self.bonus += 1
            self.rollovers.add(name)
            if self.rollovers == ROLLOVERS and self.multiplier == 1:
                self.multiplier = 2
                await self.machine.lamp("Bonus 2x").on()
                self.say("all rollovers: bonus doubled")

    async def add(self, points: int) -> None:
        self.score += points
        await self.machine.display(SCORE_DISPLAY).show(self.score)

    async def run(self) -> None:
        # Subscribed before attract mode shows: no press of the start button is lost.
        async with self.machine.events() as events:
            await self.enter_attract()
            try:
                async for event in events:
                    await self.handle(event)
            finally:
                await self.leave_attract()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runtime-dir", help="where the server's sockets are (default: as the server)")
    parser.add_argument("--port", type=int, default=9980, help="the event stream's port")
    parser.add_argument("--high-score-file", default="high_score.json")
    arguments = parser.parse_args()
    machine = aio.Machine(runtime_dir=arguments.runtime_dir, port=arguments.port)
    game = Game(machine, HighScore(arguments.high_score_file),
                say=lambda text: print(f"game: {text}", flush=True))
    try:
        asyncio.run(game.run())
    except tiltor.ServerUnreachable as error:
        print(f"game: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
