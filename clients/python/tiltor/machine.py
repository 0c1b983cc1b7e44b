"""The machine as a game program sees it: switch events in, commands out."""

import os
import socket
from dataclasses import dataclass
from typing import Any

from .errors import NO_SUCH_ITEM, ServerUnreachable, names_hint, unreachable_socket
from .events import EventStream
from .items import Display, Flipper, Lamp, Rule, Solenoid, Sound
from .protocol import ITEM_KINDS, answer, display_number, parse_reply, path_of, request_bytes

DEFAULT_RUNTIME_DIR = "/tmp/tiltor_driver-runtime"
COMMAND_SOCKET = "S.tiltor_driver"
TIMEOUT_SECONDS = 30.0


def default_runtime_dir() -> str:
    """Where the server puts its sockets: $XDG_RUNTIME_DIR, else /tmp/tiltor_driver-runtime."""
    return os.environ.get("XDG_RUNTIME_DIR") or DEFAULT_RUNTIME_DIR


@dataclass(frozen=True)
class SwitchState:
    """A switch now: its name, matrix address and whether it is closed. True when closed, so
    `if machine.switches()["Tilt"]:` reads as it says."""

    name: str
    address: int
    closed: bool

    def __bool__(self) -> bool:
        return self.closed


def switch_states(listing: Any) -> dict[str, SwitchState]:
    return {entry["name"]: SwitchState(entry["name"], entry["address"], entry["closed"])
            for entry in listing["switches"]}


def not_found_hint(segments: tuple[str | int, ...], listing: Any) -> str:
    """What exists, for a 404 about the item named in `segments`; `listing` is the server's
    list of that kind of item. Empty when that item exists (another was missing: a rule's
    switch, say)."""
    kind = str(segments[0])
    if kind == "displays":
        numbers = [d["number"] for d in listing["displays"]]
        if str(segments[1]) in map(str, numbers):
            return ""
        return "this machine's displays are " + ", ".join(map(str, numbers))
    names = [entry["name"] for entry in listing[kind]]
    if segments[1] in names:
        return ""
    return names_hint(ITEM_KINDS[kind], str(segments[1]), names)


def names_no_item(segments: tuple[str | int, ...], status: int, reason: str, code: str) -> bool:
    """Whether the refusal says an item of the kind named in `segments` does not exist: by its
    code, or by its text from a server that sends no code."""
    if status != 404 or len(segments) < 2 or str(segments[0]) not in (*ITEM_KINDS, "displays"):
        return False
    if code:
        return code == NO_SUCH_ITEM
    return any(f'with {what} "{segments[1]}"' in reason for what in ("name", "number"))


class LocalSocket:
    """HTTP over one of the server's local sockets, a connection per request."""

    def __init__(self, path: str, what: str) -> None:
        self.path = path
        self.what = what

    def get(self, path: str) -> tuple[int, str, Any, str]:
        """(status, reason, decoded body, refusal code) of GET `path` (see parse_reply);
        ServerUnreachable when no server answers."""
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
                connection.settimeout(TIMEOUT_SECONDS)
                connection.connect(self.path)
                connection.sendall(request_bytes(path))
                reply = b""
                while data := connection.recv(65536):
                    reply += data
        except OSError as error:
            raise unreachable_socket(self.what, self.path, error) from error
        try:
            return parse_reply(reply)
        except ValueError as error:
            raise ServerUnreachable(f"tiltor's {self.what} {self.path} answered badly: "
                                    f"{error}") from error


class Items:
    """The item handles and listings both clients offer; `command` does the sending."""

    def command(self, *segments: str | int) -> Any:
        raise NotImplementedError

    def lamp(self, name: str) -> Lamp:
        """The lamp called `name` (see lamps() for the names)."""
        return Lamp(self, name)

    def flipper(self, name: str) -> Flipper:
        """The flipper relay called `name`."""
        return Flipper(self, name)

    def solenoid(self, name: str) -> Solenoid:
        """The solenoid called `name`."""
        return Solenoid(self, name)

    def sound(self, name: str) -> Sound:
        """The sound called `name`."""
        return Sound(self, name)

    def display(self, number: int) -> Display:
        """Display `number` (1 to 255; the machine's are listed by displays())."""
        return Display(self, display_number(number))

    def rule(self, name: str) -> Rule:
        """The switch rule called `name`."""
        return Rule(self, name)

    def flippers_and_displays_on(self) -> Any:
        """Switches the displays and both flipper relays on (and leaves them on). The displays
        are already on when the server starts."""
        return self.command("activate")

    def all_off(self) -> Any:
        """Switches the displays, the lamps and the flipper relays off."""
        return self.command("deactivate")

    # The server's names for the two, kept for games written before.
    activate = flippers_and_displays_on
    deactivate = all_off

    def watchdog(self) -> Any:
        """A sign of life for the server's watchdog (any command is one)."""
        return self.command("watchdog")

    def _listing(self, kind: str) -> Any:
        raise NotImplementedError

    def _switch_states(self) -> Any:
        raise NotImplementedError

    def switches(self) -> dict[str, SwitchState]:
        """Every switch by name: its address and whether it is closed now (truthy when closed)."""
        return self._switch_states()

    def lamps(self) -> list[dict[str, Any]]:
        """[{"name": …, "activated": …}, …] in document order."""
        return self._listing("lamps")

    def flippers(self) -> list[dict[str, Any]]:
        """[{"name": …, "activated": …}, …]"""
        return self._listing("flippers")

    def solenoids(self) -> list[dict[str, Any]]:
        """[{"name": …}, …]"""
        return self._listing("solenoids")

    def sounds(self) -> list[dict[str, Any]]:
        """[{"name": …, "id": …}, …]"""
        return self._listing("sounds")

    def displays(self) -> list[dict[str, Any]]:
        """[{"number": …, "digits": …, "content": "0000000"}, …]"""
        return self._listing("displays")

    def rules(self) -> list[dict[str, Any]]:
        """[{"name": …, "switch": …, "action": …, "target": …, "enabled": …}, …]"""
        return self._listing("rules")


class Machine(Items):
    """tiltor's two interfaces: the event stream (TCP `host`:`port`) and the command socket in
    `runtime_dir` (by default where the server puts it). Commands are thread-safe (one
    connection each). A context manager for symmetry with events(); it holds nothing open."""

    def __init__(self, runtime_dir: str | None = None, host: str = "localhost",
                 port: int = 9980) -> None:
        self.runtime_dir = runtime_dir or default_runtime_dir()
        self.command_socket = os.path.join(self.runtime_dir, COMMAND_SOCKET)
        self._socket = LocalSocket(self.command_socket, "command socket")
        self.host = host
        self.port = port

    def __enter__(self) -> "Machine":
        return self

    def __exit__(self, *_: object) -> None:
        pass

    def events(self, releases: bool = False) -> EventStream:
        """Every switch closure (and release, when asked for) from the moment this returns, in
        the order the server sends them: the subscription is live before it returns. Iterate, or
        use next_event(timeout); close it or use it in a `with`. Raises ServerUnreachable when
        the server cannot be reached or goes away."""
        return EventStream(self.host, self.port, releases)

    def command(self, *segments: str | int) -> Any:
        """Any command by its path segments, e.g. command("lamps", "Tilt", "activate"); the
        decoded answer (None when empty). Refusals raise NotFound, BadRequest or CommandError; a
        NotFound for an item names the items that exist."""
        status, reason, body, code = self._socket.get(path_of(*segments))
        hint = ""
        if names_no_item(segments, status, reason, code):
            hint = not_found_hint(segments, self.command(segments[0]))
        return answer(status, reason, body, code, hint)

    def _listing(self, kind: str) -> Any:
        return self.command(kind)[kind]

    def _switch_states(self) -> Any:
        return switch_states(self.command("switches"))
