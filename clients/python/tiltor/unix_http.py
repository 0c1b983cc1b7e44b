"""HTTP over a Unix socket: how the command and simulation sockets are spoken."""

import http.client
import json
import socket
from typing import Any
from urllib.parse import quote

from .errors import ServerUnreachable, error_for


class _UnixConnection(http.client.HTTPConnection):
    def __init__(self, path: str, timeout: float) -> None:
        super().__init__("localhost", timeout=timeout)
        self._path = path

    def connect(self) -> None:
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(self.timeout)
        self.sock.connect(self._path)


def path_of(*segments: str | int) -> str:
    """'/lamps/Shoot%20Again/activate' from ('lamps', 'Shoot Again', 'activate')."""
    return "/" + "/".join(quote(str(segment), safe="") for segment in segments)


def request(socket_path: str, path: str, what: str, timeout: float = 30.0) -> Any:
    """GETs `path`; returns the decoded JSON body (None when empty). A refusal raises
    NotFound / BadRequest / CommandError; an unreachable socket ServerUnreachable naming
    `what` and the path."""
    connection = _UnixConnection(socket_path, timeout)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        body = response.read()
    except OSError as error:
        raise ServerUnreachable(f"cannot reach tiltor's {what} {socket_path}: {error}") from error
    except http.client.HTTPException as error:
        raise ServerUnreachable(f"tiltor's {what} {socket_path} answered badly: {error}") from error
    finally:
        connection.close()
    if response.status != 200:
        raise error_for(response.status, response.reason)
    return json.loads(body) if body else None
