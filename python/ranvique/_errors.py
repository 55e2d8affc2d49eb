"""The package's exceptions (kept apart so that the compiled module can raise them)."""


class RanviqueError(Exception):
    """A comparison failed; `message` is the core's text, `function` the call."""

    def __init__(self, function, message):
        super().__init__(message)
        self.function = function
        self.message = message

    def __reduce__(self):
        # Both fields travel, so the error pickles across processes whole.
        return (type(self), (self.function, self.message))


class LibraryNotFoundError(OSError):
    """Kept for callers that catch it: the package no longer loads a library at run time."""
