"""What can go wrong talking to tiltor."""


class CommandError(Exception):
    """The server refused a command: `status` is the HTTP status, `reason` its reason text."""

    def __init__(self, status: int, reason: str) -> None:
        super().__init__(f"{status} {reason}")
        self.status = status
        self.reason = reason


class NotFound(CommandError):
    """404: no such item, action or command."""


class BadRequest(CommandError):
    """400: the command's argument is unusable (a score that is no number, a broken escape)."""


class ServerUnreachable(ConnectionError):
    """The server could not be reached, or went away; the message names the socket or port."""


def error_for(status: int, reason: str) -> CommandError:
    kind = {404: NotFound, 400: BadRequest}.get(status, CommandError)
    return kind(status, reason)
