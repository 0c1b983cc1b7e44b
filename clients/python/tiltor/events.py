"""The event stream: JSON objects written one after another with no separator."""

import codecs
import json
import socket
from dataclasses import dataclass
from typing import Iterator

from .errors import ServerUnreachable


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


def _event(text: str) -> SwitchEvent:
    fields = json.loads(text)
    return SwitchEvent(
        name=fields["name"],
        address=fields["address"],
        priority=fields["priority"],
        released=bool(fields.get("released", False)),
    )


def stream(host: str, port: int, releases: bool) -> Iterator[SwitchEvent]:
    where = f"{host}:{port}"
    try:
        connection = socket.create_connection((host, port))
    except OSError as error:
        raise ServerUnreachable(f"cannot reach tiltor's event stream at {where}: {error}") from error
    with connection:
        if releases:
            connection.sendall(b'{"releases":true}')
        splitter = JsonObjectSplitter()
        while True:
            try:
                data = connection.recv(65536)
            except OSError as error:
                raise ServerUnreachable(f"tiltor's event stream at {where} failed: {error}") from error
            if not data:
                raise ServerUnreachable(f"tiltor's event stream at {where} was closed by the server")
            for text in splitter.feed(data):
                yield _event(text)
