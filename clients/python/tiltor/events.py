"""The event stream: JSON objects written one after another with no separator."""

import codecs
import collections
import json
import socket
import time
from dataclasses import dataclass
from typing import Iterator

from .errors import ServerUnreachable, unreachable_stream

# Sent on connecting; the server answers {"pong":1} once the connection is registered, and
# from then on every accepted switch change reaches it.
PING = b'{"ping":1}'
RELEASES = b'{"releases":true}'
HANDSHAKE_SECONDS = 10.0


@dataclass(frozen=True)
class SwitchEvent:
    """One accepted switch change: a closure, or (when asked for) a release."""

    name: str
    address: int
    priority: int
    released: bool = False


class JsonObjectSplitter:
    """Cuts a byte stream into complete top-level JSON objects, however it was split into reads.
    Braces inside strings (escaped quotes included) do not count."""

    def __init__(self) -> None:
        self._pending = ""
        self._depth = 0
        self._in_string = False
        self._escaped = False
        self._start = -1
        self._scanned = 0
        self._decoder = codecs.getincrementaldecoder("utf-8")()

    def feed(self, data: bytes) -> list[str]:
        """The objects completed by `data`, as texts, in order."""
        self._pending += self._decoder.decode(data)
        found: list[str] = []
        i = self._scanned
        while i < len(self._pending):
            c = self._pending[i]
            if self._in_string:
                if self._escaped:
                    self._escaped = False
                elif c == "\\":
                    self._escaped = True
                elif c == '"':
                    self._in_string = False
            elif c == '"':
                self._in_string = self._depth > 0
            elif c == "{":
                if self._depth == 0:
                    self._start = i
                self._depth += 1
            elif c == "}" and self._depth > 0:
                self._depth -= 1
                if self._depth == 0:
                    found.append(self._pending[self._start : i + 1])
                    self._pending = self._pending[i + 1 :]
                    i = -1
            i += 1
        self._scanned = len(self._pending)
        return found


class StreamDecoder:
    """Bytes of the stream in, switch events out; notes the server's answer to the ping."""

    def __init__(self) -> None:
        self._splitter = JsonObjectSplitter()
        self.events: collections.deque[SwitchEvent] = collections.deque()
        self.answered = False

    def feed(self, data: bytes) -> None:
        for text in self._splitter.feed(data):
            fields = json.loads(text)
            if "pong" in fields:
                self.answered = True
                continue
            self.events.append(SwitchEvent(name=fields["name"], address=fields["address"],
                                           priority=fields["priority"],
                                           released=bool(fields.get("released", False))))


class EventStream:
    """Switch events from the moment it was made: the connection is registered with the server
    before the constructor returns, so a switch pressed afterwards is never missed. Iterate over
    it (blocks), or call next_event(timeout). Use as a context manager, or close() it. Not
    thread-safe: one reader."""

    def __init__(self, host: str, port: int, releases: bool) -> None:
        self.where = f"{host}:{port}"
        self._decoder = StreamDecoder()
        try:
            self._socket = socket.create_connection((host, port), timeout=HANDSHAKE_SECONDS)
        except OSError as error:
            raise unreachable_stream(self.where, error) from error
        try:
            self._socket.sendall((RELEASES if releases else b"") + PING)
            deadline = time.monotonic() + HANDSHAKE_SECONDS
            while not self._decoder.answered:
                if not self._receive(max(0.0, deadline - time.monotonic())):
                    raise ServerUnreachable(f"tiltor's event stream at {self.where} did not "
                                            f"answer within {HANDSHAKE_SECONDS:.0f} s")
        except BaseException:
            self._socket.close()
            raise

    def _receive(self, timeout: float | None) -> bool:
        """Reads what is there within `timeout` (None: wait); false when nothing came."""
        self._socket.settimeout(timeout)
        try:
            data = self._socket.recv(65536)
        except TimeoutError:
            return False
        except OSError as error:
            raise ServerUnreachable(f"tiltor's event stream at {self.where} failed: {error}") \
                from error
        if not data:
            raise ServerUnreachable(f"tiltor's event stream at {self.where} was closed by the "
                                    f"server (did tiltor_server stop?)")
        self._decoder.feed(data)
        return True

    def next_event(self, timeout: float | None = None) -> SwitchEvent | None:
        """The next event; None when none comes within `timeout` seconds (None: wait for it).
        Raises ServerUnreachable when the server goes away."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self._decoder.events:
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            if not self._receive(left) and deadline is not None and time.monotonic() >= deadline:
                return None
        return self._decoder.events.popleft()

    def __iter__(self) -> Iterator[SwitchEvent]:
        return self

    def __next__(self) -> SwitchEvent:
        event = self.next_event()
        assert event is not None
        return event

    def close(self) -> None:
        self._socket.close()

    def __enter__(self) -> "EventStream":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()
