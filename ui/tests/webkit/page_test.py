"""The base of the tests: one MiniBrowser window per test class, reused by its tests, each of which loads the
page anew with `self.window.open(route, scenario)`."""

import unittest

import accessibility as ax

from page_server import PageServer
from webkit_window import Window


class PageTest(unittest.TestCase):
    # The desktop's text scale of the class's window (2: everything twice as large, a 200 % zoom) and its size.
    text_scale = 1
    size = (1000, 680)

    @classmethod
    def setUpClass(cls):
        ax.listen()
        cls.server = PageServer()
        cls.addClassCleanup(cls.server.stop)
        cls.window = Window(cls.server, text_scale=cls.text_scale, size=cls.size)
        cls.addClassCleanup(cls.window.close)
