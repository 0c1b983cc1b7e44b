"""tiltor for asyncio: the same machine, items and events, awaited, so a game runs its timers
and its switch events in one loop without threads.

    import asyncio
    from tiltor import aio

    async def main():
        async with aio.Machine() as machine, machine.events() as events:
            async for event in events:
                if event.name == "Start Button":
                    await machine.display(1).show(0)

    asyncio.run(main())

Item methods (machine.lamp("Tilt").on(), …) and listings (await machine.lamps()) return
awaitables here; names, errors and checks are those of tiltor.Machine.
"""

import asyncio
import os
from typing import Any

from .errors import ServerUnreachable, unreachable_socket, unreachable_stream
from .events import HANDSHAKE_SECONDS, PING, RELEASES, StreamDecoder, SwitchEvent
from .machine import (COMMAND_SOCKET, TIMEOUT_SECONDS, Items, default_runtime_dir,
                      names_no_item, not_found_hint, switch_states)
from .protocol import answer, parse_reply, path_of, request_bytes


class EventStream:
    """Switch events from the moment it was entered: `async with` connects and waits until
    the server has registered the connection, so a switch pressed afterwards is never missed.
    Then `async for event in stream`, or `await stream.next_event(timeout)`."""

    def __init__(self, host: str, port: int, releases: bool) -> None:
        self.where = f"{host}:{port}"
        self._host, self._port, self._releases = host, port, releases
        self._decoder = StreamDecoder()
        self._reader: asyncio.StreamReader | None = None
        self._writer: asyncio.StreamWriter | None = None

    async def open(self) -> "EventStream":
        """Connects and subscribes (what `async with` does)."""
        try:
            self._reader, self._writer = await asyncio.open_connection(self._host, self._port)
        except OSError as error:
            raise unreachable_stream(self.where, error) from error
        self._writer.write((RELEASES if self._releases else b"") + PING)
        try:
            async with asyncio.timeout(HANDSHAKE_SECONDS):
                while not self._decoder.answered:
                    await self._receive()
        except TimeoutError:
            await self.close()
            raise ServerUnreachable(f"tiltor's event stream at {self.where} did not answer "
                                    f"within {HANDSHAKE_SECONDS:.0f} s") from None
        return self

    async def _receive(self) -> None:
        assert self._reader, "open the stream first: async with machine.events() as events"
        try:
            data = await self._reader.read(65536)
        except OSError as error:
            raise ServerUnreachable(f"tiltor's event stream at {self.where} failed: {error}") \
                from error
        if not data:
            raise ServerUnreachable(f"tiltor's event stream at {self.where} was closed by the "
                                    f"server (did tiltor_server stop?)")
        self._decoder.feed(data)

    async def next_event(self, timeout: float | None = None) -> SwitchEvent | None:
        """The next event; None when none comes within `timeout` seconds (None: wait)."""
        try:
            async with asyncio.timeout(timeout):
                while not self._decoder.events:
                    await self._receive()
        except TimeoutError:
            return None
        return self._decoder.events.popleft()

    def __aiter__(self) -> "EventStream":
        return self

    async def __anext__(self) -> SwitchEvent:
        event = await self.next_event()
        assert event is not None
        return event

    async def close(self) -> None:
        if self._writer:
            self._writer.close()
            try:
                await self._writer.wait_closed()
            except OSError:
                pass  # the server went first

    async def __aenter__(self) -> "EventStream":
        return await self.open()

    async def __aexit__(self, *_: object) -> None:
        await self.close()


class Machine(Items):
    """tiltor.Machine for asyncio: the same arguments; commands are coroutines."""

    def __init__(self, runtime_dir: str | None = None, host: str = "localhost",
                 port: int = 9980) -> None:
        self.runtime_dir = runtime_dir or default_runtime_dir()
        self.command_socket = os.path.join(self.runtime_dir, COMMAND_SOCKET)
        self.host = host
        self.port = port

    async def __aenter__(self) -> "Machine":
        return self

    async def __aexit__(self, *_: object) -> None:
        pass

    def events(self, releases: bool = False) -> EventStream:
        """Switch events; enter it with `async with` (see EventStream)."""
        return EventStream(self.host, self.port, releases)

    async def command(self, *segments: str | int) -> Any:
        """Any command by its path segments; the decoded answer. Errors as tiltor.Machine's."""
        status, reason, body, code = await self._get(path_of(*segments))
        hint = ""
        if names_no_item(segments, status, reason, code):
            hint = not_found_hint(segments, await self.command(segments[0]))
        return answer(status, reason, body, code, hint)

    async def _get(self, path: str) -> tuple[int, str, Any, str]:
        try:
            async with asyncio.timeout(TIMEOUT_SECONDS):
                reader, writer = await asyncio.open_unix_connection(self.command_socket)
                writer.write(request_bytes(path))
                reply = await reader.read()
                writer.close()
        except (OSError, TimeoutError) as error:
            raise unreachable_socket("command socket", self.command_socket, error) from error
        try:
            return parse_reply(reply)
        except ValueError as error:
            raise ServerUnreachable(f"tiltor's command socket {self.command_socket} answered "
                                    f"badly: {error}") from error

    async def _listing(self, kind: str) -> Any:
        return (await self.command(kind))[kind]

    async def _switch_states(self) -> Any:
        return switch_states(await self.command("switches"))
