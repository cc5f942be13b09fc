"""Processes as Linux's /proc shows them."""
import os


def descendants(pid):
    """The processes pid started, and theirs."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as file:
            children = [int(child) for child in file.read().split()]
    except FileNotFoundError:
        return []
    return [each for child in children for each in [child] + descendants(child)]


def name(pid):
    """The process's command name, or None once it has gone."""
    try:
        with open(f"/proc/{pid}/comm") as file:
            return file.read().strip()
    except FileNotFoundError:
        return None


def executable(pid):
    """The file the process runs, or None once it has gone."""
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def is_running(pid):
    """True while the process exists and has not exited (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as file:
            return file.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def descriptors(pid):
    """What each open descriptor of the process refers to."""
    folder = f"/proc/{pid}/fd"
    return {fd: os.readlink(os.path.join(folder, fd)) for fd in os.listdir(folder)}
