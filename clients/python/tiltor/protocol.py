"""What the synchronous and the asyncio client share: the bytes of a command request, the
reading of its reply, and the checks made before anything is sent."""

import json
from typing import Any
from urllib.parse import quote

from .errors import error_for

LARGEST_SCORE = 4294967295
ITEM_KINDS = {"lamps": "lamps", "flippers": "flipper relays", "solenoids": "solenoids",
              "sounds": "sounds", "rules": "rules", "switches": "switches"}


def path_of(*segments: str | int) -> str:
    """'/lamps/Shoot%20Again/activate' from ('lamps', 'Shoot Again', 'activate')."""
    return "/" + "/".join(quote(str(segment), safe="") for segment in segments)


def request_bytes(path: str) -> bytes:
    """One GET; the server closes the connection after its reply."""
    return f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode()


REFUSAL_HEADER = b"tiltor-refusal"


def parse_reply(reply: bytes) -> tuple[int, str, Any, str]:
    """(status, reason, decoded JSON body or None, refusal code) of a whole HTTP reply; the code
    is the Tiltor-Refusal header ("no_such_item", …), "" when there is none (a command done, or
    a server from before the header). Raises ValueError when it is no HTTP reply."""
    head, _, body = reply.partition(b"\r\n\r\n")
    status_line, *headers = head.split(b"\r\n")
    status_line_text = status_line.decode("utf-8", "replace")
    parts = status_line_text.split(" ", 2)
    if len(parts) < 2 or not parts[0].startswith("HTTP/"):
        raise ValueError(f"not an HTTP reply: {status_line_text!r}")
    status, reason = int(parts[1]), parts[2] if len(parts) > 2 else ""
    code = ""
    for header in headers:
        name, _, value = header.partition(b":")
        if name.strip().lower() == REFUSAL_HEADER:
            code = value.strip().decode("ascii", "replace")
    return status, reason, json.loads(body) if body.strip() else None, code


def answer(status: int, reason: str, body: Any, code: str = "", hint: str = "") -> Any:
    """The body of a 200, else the error for the status."""
    if status != 200:
        raise error_for(status, reason, hint, code)
    return body


def display_number(number: int) -> int:
    """`number` when it can name a display (a whole number from 1 to 255)."""
    if isinstance(number, bool) or not isinstance(number, int) or not 1 <= number <= 255:
        raise ValueError(f"display numbers are whole numbers from 1 to 255 (the machine's are "
                         f"listed by displays()), not {number!r}")
    return number


def score_value(score: int) -> int:
    """`score` when a display can be given it (a whole number from 0 to 4294967295)."""
    if isinstance(score, bool) or not isinstance(score, int) or not 0 <= score <= LARGEST_SCORE:
        raise ValueError(f"a score is a whole number from 0 to {LARGEST_SCORE}, not {score!r}")
    return score
