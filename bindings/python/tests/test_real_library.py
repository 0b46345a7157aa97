"""The package on the real machine's library (libdevwatch.so): whatever devices this machine
has, in the form the package promises."""
import pytest

import devwatch
from devwatch import Event, Kind

pytestmark = pytest.mark.real


def test_present_gives_devices_of_the_four_kinds(library):
    devices = devwatch.present()
    for device in devices:
        assert isinstance(device.kind, Kind)
        assert device.interface_path
        assert 0 <= device.vendor_id <= 0xFFFF and 0 <= device.product_id <= 0xFFFF
    assert devwatch.present(kind="com") == [d for d in devices if d.kind == Kind.COM]


def test_watch_gives_the_present_devices_and_ends_after_its_time_out(library):
    with devwatch.watch(present=True, enumerated=True, timeout=0.3) as events:
        heard = list(events)
    codes = [event for event, _ in heard]
    assert codes.count(Event.ENUMERATED) == 1
    # The present devices first, as arrivals, then the enumerated event (and what came after).
    assert set(codes[:codes.index(Event.ENUMERATED)]) <= {Event.ARRIVED}
    assert heard[codes.index(Event.ENUMERATED)][1] is None


def test_details_of_a_path_no_device_has(library):
    with pytest.raises(devwatch.DevwatchError, match="not found"):
        devwatch.details("/sys/devices/none")


def test_the_simulator_is_not_the_real_library(library):
    import devwatch.sim
    with pytest.raises(devwatch.DevwatchError, match="loaded already"):
        devwatch.sim.reset()
