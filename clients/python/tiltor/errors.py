"""What can go wrong talking to tiltor."""

import difflib
import os


# The server's codes for a refusal (its Tiltor-Refusal header), for a program to act on without
# reading the reason's English.
NO_SUCH_KIND = "no_such_kind"
NO_SUCH_ITEM = "no_such_item"
NO_SUCH_ACTION = "no_such_action"
BAD_VALUE = "bad_value"
FAULT = "fault"


class CommandError(Exception):
    """The server refused a command: `status` is the HTTP status, `reason` its reason text as the
    server sent it, `code` why in a word (NO_SUCH_KIND, NO_SUCH_ITEM, NO_SUCH_ACTION, BAD_VALUE,
    FAULT; "" from a server that sends none), `hint` (possibly empty) what the client adds to
    help, such as the names that exist."""

    def __init__(self, status: int, reason: str, hint: str = "", code: str = "") -> None:
        super().__init__(f"{status} {reason}" + (f" ({hint})" if hint else ""))
        self.status = status
        self.reason = reason
        self.hint = hint
        self.code = code


class NotFound(CommandError):
    """404: no such item, action or command."""


class BadRequest(CommandError):
    """400: the command's argument is unusable (a score that is no whole number, a broken
    escape)."""


class ServerUnreachable(ConnectionError):
    """The server could not be reached, or went away; the message names the socket or port and
    says what to check."""


def error_for(status: int, reason: str, hint: str = "", code: str = "") -> CommandError:
    """The CommandError subclass for `status`."""
    kind = {404: NotFound, 400: BadRequest}.get(status, CommandError)
    return kind(status, reason, hint, code)


def names_hint(kind: str, name: str, names: list[str]) -> str:
    """What to tell someone who asked for `name` among `names` (items of `kind`)."""
    if not names:
        return f"this machine has no {kind}"
    close = difflib.get_close_matches(name, names, n=1, cutoff=0.6)
    lowered = [each for each in names if each.lower() == name.lower()]
    nearest = lowered or close
    said = f'did you mean "{nearest[0]}"? ' if nearest else ""
    return said + f"names are case-sensitive; {kind}: " + ", ".join(f'"{n}"' for n in names)


def unreachable_socket(what: str, path: str, error: Exception) -> ServerUnreachable:
    """The error for a local socket that does not answer, saying why that may be."""
    if not os.path.exists(path):
        why = ("there is no socket file: is tiltor_server running, and with this runtime "
               "directory? Start it with `make run` (the example machine) or `tiltor_server` "
               "in your machine's folder; the runtime directory is $XDG_RUNTIME_DIR, else "
               "/tmp/tiltor_driver-runtime")
    else:
        why = ("the socket file is there but no server answers: tiltor_server ended without "
               "cleaning up (killed?); start it again")
    return ServerUnreachable(f"cannot reach tiltor's {what} {path}: {error}; {why}")


def unreachable_stream(where: str, error: Exception) -> ServerUnreachable:
    return ServerUnreachable(
        f"cannot reach tiltor's event stream at {where}: {error}; is tiltor_server running, "
        f"and is its input-port the one given here? (`make run` starts it on port 9980)")
