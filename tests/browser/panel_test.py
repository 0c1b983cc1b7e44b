"""The panel in a real browser (headless Chromium through Selenium) against the real server
on the simulated board. TILTOR_SCREENSHOT=<path> saves a picture of the panel there."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "clients", "python"))
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service as ChromeService  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

from tiltor.testing import RunningServer  # noqa: E402

EXAMPLES = os.path.join(HERE, "..", "..", "examples")
TILT_LAMP_PIN = 103


def browser() -> webdriver.Chrome:
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--window-size=1280,1250", "--disable-gpu",
                     "--disable-dev-shm-usage"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses its sandbox as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = ChromeService(executable_path="/usr/bin/chromedriver")
    return webdriver.Chrome(options=options, service=service)


class PanelInABrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = RunningServer(EXAMPLES).__enter__()
        cls.machine = cls.server.machine()
        cls.simulation = cls.server.simulation()
        cls.browser = browser()
        cls.browser.get(cls.server.panel_url)
        cls.wait = WebDriverWait(cls.browser, 10)
        cls.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, '[data-kind="lamp"]'))

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.__exit__()

    def element(self, kind, name):
        return self.browser.find_element(
            By.CSS_SELECTOR, f'[data-kind="{kind}"][data-name="{name}"]')

    def attribute_becomes(self, kind, name, attribute, value, timeout=1.0):
        WebDriverWait(self.browser, timeout).until(
            lambda b: self.element(kind, name).get_attribute(attribute) == value,
            f"{kind} {name}: {attribute} never became {value}")

    def test_a_page_without_console_errors(self):
        self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, '[data-kind="switch"]')), 13)
        errors = [entry for entry in self.browser.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def test_a_lamp_switched_over_the_command_socket_shows_within_a_second(self):
        self.machine.lamp("Special").on()
        self.attribute_becomes("lamp", "Special", "data-state", "on")
        self.machine.lamp("Special").off()
        self.attribute_becomes("lamp", "Special", "data-state", "off")

    def test_commands_are_listed_as_they_are_answered(self):
        self.machine.sound("Bell").play()
        WebDriverWait(self.browser, 1.0).until(
            lambda b: "200 /sounds/Bell/play" in b.find_element(By.ID, "commands").text,
            "the command never showed in the list")

    def test_a_written_score_shows_on_its_display(self):
        self.machine.display(3).show(12345)
        self.attribute_becomes("display", "3", "data-content", "0012345")

    def test_clicking_a_switch_sends_its_event_to_stream_clients(self):
        with self.machine.events() as events:  # subscribed once it returns
            self.element("switch", "Drop Target").click()
            while (event := events.next_event(timeout=5)) is not None:
                if event.name == "Drop Target":
                    break
            self.assertIsNotNone(event)

    def test_clicking_a_lamp_switches_its_pin(self):
        lamp = self.element("lamp", "Tilt")
        self.assertEqual(lamp.get_attribute("data-state"), "off")
        lamp.click()
        self.attribute_becomes("lamp", "Tilt", "data-state", "on", timeout=5)
        self.assertEqual(self.simulation.pin(TILT_LAMP_PIN), 1)
        lamp.click()
        self.attribute_becomes("lamp", "Tilt", "data-state", "off", timeout=5)
        self.assertEqual(self.simulation.pin(TILT_LAMP_PIN), 0)

    def test_zz_screenshot(self):  # last: the panel with a few things going on
        path = os.environ.get("TILTOR_SCREENSHOT")
        if not path:
            self.skipTest("TILTOR_SCREENSHOT not set")
        for name in ("Bonus 2x", "Game Over"):
            self.machine.lamp(name).on()
        self.machine.display(1).show(48250)
        self.machine.display(5).show(2)
        self.simulation.close(16)
        self.attribute_becomes("switch", "Pop Bumper", "data-state", "closed", timeout=5)
        self.browser.save_screenshot(path)
        self.simulation.open(16)


if __name__ == "__main__":
    unittest.main()
