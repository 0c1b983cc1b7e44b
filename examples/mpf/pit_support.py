"""What the platform integration tests of this folder share: waiting, in MPF's loop, for
something tiltor or MPF does."""

import asyncio


class Waiting:
    async def until(self, condition, what, timeout=5.0):
        for _ in range(int(timeout / 0.01)):
            if condition():
                return
            await asyncio.sleep(0.01)
        raise AssertionError("never happened: " + what)
