"""What a program writes to a pseudo-terminal, for tests of output that only a terminal gets
(the progress bar)."""
import os


def read_until_closed(master):
    """Every byte written to the terminal whose master side is master, until the program's
    end of it closes."""
    shown = b""
    while True:
        try:
            piece = os.read(master, 4096)
        except OSError:
            break  # the terminal's other end has closed
        if not piece:
            break
        shown += piece
    return shown
