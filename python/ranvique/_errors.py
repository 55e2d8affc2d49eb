"""The package's exceptions (kept apart so that the compiled module can raise them)."""

from typing import Tuple


class RanviqueError(Exception):
    """A comparison failed; `message` is the core's text, `function` the call."""

    function: str
    message: str

    def __init__(self, function: str, message: str) -> None:
        super().__init__(message)
        self.function = function
        self.message = message

    def __reduce__(self) -> Tuple[type, Tuple[str, str]]:
        # Both fields travel, so the error pickles across processes whole.
        return (type(self), (self.function, self.message))


class LibraryNotFoundError(OSError):
    """Kept for callers that catch it: the package no longer loads a library at run time."""
