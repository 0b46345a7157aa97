"""The package's tests run against one library per process: the simulator's (the default, and
DEVWATCH_TEST_LIBRARY=sim) or the real machine's (DEVWATCH_TEST_LIBRARY=real). Each module says
which it needs; the other's tests are skipped. The library is found as the package finds it
(DEVWATCH_SIM_LIBRARY, DEVWATCH_LIBRARY, the build tree, ...)."""
import os

import pytest

import devwatch
from devwatch import _watch

WHICH = os.environ.get("DEVWATCH_TEST_LIBRARY", "sim")


def pytest_collection_modifyitems(config, items):
    for item in items:
        for needed in ("sim", "real"):
            if item.get_closest_marker(needed) and WHICH != needed:
                item.add_marker(pytest.mark.skip(reason=f"runs on the {needed} library (DEVWATCH_TEST_LIBRARY={needed})"))


def pytest_configure(config):
    config.addinivalue_line("markers", "sim: runs on the simulator library")
    config.addinivalue_line("markers", "real: runs on the real machine's library")


@pytest.fixture(autouse=True)
def nothing_left_behind():
    """Every test ends with its watches and subscriptions closed."""
    yield
    assert not _watch._subscriptions, "a test left a subscription behind"
    assert _watch._opens == 0, "a test left a reference behind"


@pytest.fixture
def library():
    return devwatch.load(simulator=WHICH == "sim")
