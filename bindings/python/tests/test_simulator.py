"""The package on the simulated machine: listing with filters and decoded text, watching as an
iterator with a time-out and as an asynchronous iterator, the callback form, the details, and
the simulator submodule."""
import asyncio
import ctypes
import threading

import pytest

import devwatch
import devwatch.sim
from devwatch import Event, Kind

pytestmark = pytest.mark.sim

# A controller with a keyboard (USB and HID) whose product is not ASCII, a serial adapter (USB
# and COM7), and a stick plugged later (USB); the code page is the scenario's.
WORLD = """{{ "name": "python package", "codePage": {page}, "controllers": [ {{ "id": "xhci", "ports": 4 }} ],
  "devices": [
    {{ "id": "keyboard", "port": "xhci:1", "function": "hid", "vendorId": "0x04D9", "productId": "0x1702",
      "manufacturer": "Tastaturfabrik", "product": "Tastatur f\\u00fcr B\\u00fcro \\u20ac" }},
    {{ "id": "serial", "port": "xhci:2", "function": "serial", "comName": "COM7", "vendorId": "0x2341",
      "productId": "0x0043", "product": "Uno" }},
    {{ "id": "stick", "port": "xhci:3", "plugged": false, "vendorId": "0x0781", "productId": "0x5581",
      "product": "Ultra", "serialNumber": "4C530001" }}
  ],
  "timeline": [ {{ "plug": "stick" }}, {{ "unplug": "stick" }} ] }}"""


def load_world(page=1252):
    devwatch.sim.load_scenario_text(WORLD.format(page=page), "python package")


@pytest.fixture(autouse=True)
def world(library):
    load_world()
    yield
    devwatch.sim.reset()


def running():
    count = ctypes.c_int32(0)
    return devwatch._library.loaded().lib.devwatch_list(None, None, None, 0, ctypes.byref(count)) != -3


@pytest.mark.parametrize("arguments, expected", [
    ({}, {(Kind.USB, 0x04D9), (Kind.HID, 0x04D9), (Kind.USB, 0x2341), (Kind.COM, 0x2341)}),
    ({"kind": "com"}, {(Kind.COM, 0x2341)}),
    ({"kind": [Kind.USB, "hid"]}, {(Kind.USB, 0x04D9), (Kind.HID, 0x04D9), (Kind.USB, 0x2341)}),
    ({"vendor_id": 0x04D9}, {(Kind.USB, 0x04D9), (Kind.HID, 0x04D9)}),
    ({"vendor_id": 0x2341, "product_id": 0x1702}, set()),
    ({"kind": Kind.CAPTURE}, set()),
])
def test_present_lists_what_the_filter_accepts(arguments, expected):
    assert {(d.kind, d.vendor_id) for d in devwatch.present(**arguments)} == expected


def test_present_starts_the_library_for_the_call_when_it_does_not_run():
    assert not running()
    assert len(devwatch.present()) == 4
    assert not running()
    with devwatch.Session():
        assert running() and len(devwatch.present()) == 4
    assert not running()


@pytest.mark.parametrize("page", [1252, 65001])
def test_text_is_decoded_from_the_records_code_page(page):
    load_world(page)
    keyboard = devwatch.present(kind="hid")[0]
    assert keyboard.product == "Tastatur f\u00fcr B\u00fcro \u20ac"
    assert keyboard.manufacturer == "Tastaturfabrik"
    assert keyboard.interface_path.startswith("\\\\?\\HID#")


@pytest.mark.parametrize("arguments, message", [
    ({"kind": "printer"}, "not a kind"),
    ({"vendor_id": 0x10000}, "outside 0 to 0xFFFF"),
    ({"product_id": -1}, "outside 0 to 0xFFFF"),
])
def test_bad_filters_are_refused_before_the_library_is_asked(arguments, message):
    with pytest.raises(ValueError, match=message):
        devwatch.present(**arguments)


def test_watch_yields_changes_and_ends_after_its_time_out():
    with devwatch.watch(timeout=0.5) as events:
        devwatch.sim.plug("stick")
        # An arrival still waiting when its removal comes cancels with it: unplug once it is heard.
        event, device = events.wait(5)
        devwatch.sim.unplug("stick")
        heard = [(event, device.product)] + [(event, device.product) for event, device in events]
        assert events.closed
    assert heard == [(Event.ARRIVED, "Ultra"), (Event.REMOVED, "Ultra")]
    assert not running()


def test_watch_with_the_present_devices_and_the_enumerated_event():
    with devwatch.watch(kind="usb", present=True, enumerated=True, timeout=5) as events:
        first = [events.wait(5) for _ in range(3)]
        devwatch.sim.step()
        later = events.wait(5)
    assert [(e, d.vendor_id if d else None) for e, d in first] == [
        (Event.ARRIVED, 0x04D9), (Event.ARRIVED, 0x2341), (Event.ENUMERATED, None)]
    assert later[0] == Event.ARRIVED and later[1].serial_number == "4C530001"


def test_wait_raises_timeout_error_when_nothing_comes():
    with devwatch.watch() as events:
        with pytest.raises(TimeoutError):
            events.wait(0.05)


def test_events_filter_chooses_removals():
    with devwatch.watch(events=Event.REMOVED, timeout=0.5) as events:
        devwatch.sim.run_timeline()
        assert [(e, d.product) for e, d in events] == [(Event.REMOVED, "Ultra")]


def test_async_iteration():
    async def main():
        heard = []
        async with devwatch.watch(vendor_id=0x0781, timeout=0.5) as events:
            await asyncio.get_running_loop().run_in_executor(None, devwatch.sim.run_timeline)
            async for event, device in events:
                heard.append((event, device.product))
        return heard

    assert asyncio.run(main()) == [(Event.ARRIVED, "Ultra"), (Event.REMOVED, "Ultra")]


def test_callbacks_run_on_the_dispatcher_thread_and_one_that_raises_silences_no_other(capfd):
    heard, threads = [], set()
    done = threading.Event()

    def raises(event, device):
        raise RuntimeError("the callback's own error")

    def listens(event, device):
        threads.add(threading.get_ident())
        heard.append((event, device.product if device else None))
        if event == Event.ENUMERATED:
            done.set()

    with devwatch.subscribe(raises), devwatch.subscribe(listens, kind="com", enumerated=True):
        with devwatch.Session():
            assert done.wait(10)
    assert heard == [(Event.ARRIVED, "Uno"), (Event.ENUMERATED, None)]
    assert threading.get_ident() not in threads
    assert "the callback's own error" in capfd.readouterr().err


def test_a_callback_ends_its_own_subscription():
    calls = []
    done = threading.Event()

    def once(event, device):
        calls.append(event)
        subscription.close()

    subscription = devwatch.subscribe(once)
    with devwatch.subscribe(lambda e, d: done.set(), enumerated=True):
        with devwatch.Session():
            assert done.wait(10)
    assert calls == [Event.ARRIVED] and not subscription.active


@pytest.mark.parametrize("kind, vendor_id, port, friendly_name", [
    (Kind.USB, 0x04D9, 1, "USB Input Device"),
    (Kind.HID, 0x04D9, 1, "HID-compliant device"),
    (Kind.USB, 0x2341, 2, "USB Serial Device (COM7)"),
    (Kind.COM, 0x2341, 2, "USB Serial Device (COM7)"),
])
def test_details_of_each_kind(kind, vendor_id, port, friendly_name):
    with devwatch.Session():
        device = devwatch.present(kind=kind, vendor_id=vendor_id)[0]
        usb_device = devwatch.present(kind=Kind.USB, vendor_id=vendor_id)[0]
        details = devwatch.details(device)
        assert details == devwatch.details(device.interface_path)
    assert details == devwatch.Details(
        location=f"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB({port})", interface_number=None,
        friendly_name=friendly_name, parent_instance_id=usb_device.instance_id, bus_speed=devwatch.Speed.HIGH,
        bus_number=0)


def test_details_of_a_device_that_left_or_never_was():
    with devwatch.Session():
        devwatch.sim.step()  # the stick arrives
        stick = devwatch.present(vendor_id=0x0781)[0]
        assert devwatch.details(stick).location == "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"
        devwatch.sim.step()  # and leaves
        with pytest.raises(devwatch.DevwatchError, match="not found"):
            devwatch.details(stick)
        with pytest.raises(devwatch.DevwatchError, match="not found"):
            devwatch.details("\\\\?\\USB#NOTHING")


def test_the_simulators_errors_carry_its_message():
    with pytest.raises(devwatch.sim.SimulatorError, match="unknown device id 'nothing'|nothing"):
        devwatch.sim.plug("nothing")
    with pytest.raises(devwatch.sim.SimulatorError, match="not valid JSON"):
        devwatch.sim.load_scenario_text("{", "broken")
    with pytest.raises(devwatch.sim.SimulatorError, match="cannot"):
        devwatch.sim.load_scenario("/nonexistent/scenario.json")
    # The machine stays as the last good load left it.
    assert len(devwatch.present()) == 4


def test_the_timeline_runs_step_by_step_and_rewinds():
    assert (devwatch.sim.timeline_length(), devwatch.sim.timeline_position()) == (2, 0)
    assert devwatch.sim.step()
    assert len(devwatch.present(vendor_id=0x0781)) == 1
    assert devwatch.sim.step() and not devwatch.sim.step()
    devwatch.sim.rewind()
    assert devwatch.sim.timeline_position() == 0 and devwatch.sim.code_page() == 1252


def test_one_library_per_process(library):
    with pytest.raises(devwatch.DevwatchError, match="loaded already"):
        devwatch.load(simulator=False)
    assert devwatch.load(simulator=True) is library
    assert devwatch.library_version() >= (0, 1, 0)
