"""The outcome of one tovrel process, shared by the Linux and the Wine test suites."""

import subprocess


class Run:
    """The outcome of one tovrel process."""

    def __init__(self, completed: subprocess.CompletedProcess):
        self.status = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr

    @property
    def log_messages(self) -> list[bytes]:
        """The diagnostic lines without their "YYYY/MM/DD HH:MM:SS " prefix."""
        return [line[20:] for line in self.stderr.splitlines()]
