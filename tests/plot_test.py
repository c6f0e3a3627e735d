"""zorva-plot on the demo table: a PNG whose size follows the resolution and
that is not blank, an SVG that names the families, and refusals.

Run as: python3 plot_test.py ZORVA_PLOT TABLE"""

import gzip
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import matplotlib.image

PLOT = sys.argv.pop(1)
TABLE = sys.argv.pop(1)


def run(*args, stdin=None):
    return subprocess.run([PLOT, *args], input=stdin, capture_output=True)


def families(path):
    with open(path) as f:
        return [line.split("\t")[0] for line in f][1:-2]


class Plot(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def out(self, name):
        return os.path.join(self.dir.name, name)

    def render_png(self, *args, table=TABLE, stdin=None):
        path = self.out("plot.png")
        r = run(*args, table, path, stdin=stdin)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return matplotlib.image.imread(path)

    def test_png_has_the_size_of_its_resolution_and_is_not_blank(self):
        image = self.render_png()
        height, width = image.shape[:2]
        self.assertTrue(600 <= width <= 2400 and 300 <= height <= 1600, (width, height))
        # The same table, gzip-compressed on standard input, at twice the
        # resolution.
        with open(TABLE, "rb") as f:
            packed = gzip.compress(f.read())
        doubled = self.render_png("-r", "200", table="-", stdin=packed)
        self.assertEqual(doubled.shape[:2], (2 * height, 2 * width))

        rgb = image[:, :, :3]
        ink = (rgb.sum(axis=2) < 2.9).mean()  # share of pixels that are not white
        self.assertGreater(ink, 0.15)
        colours = {tuple(p) for p in (rgb[::7, ::7].reshape(-1, 3) * 255).round().astype(int)}
        self.assertGreater(len(colours), 20)  # bars and heatmap cells, not just black text

    def test_svg_names_the_top_families_and_the_rest(self):
        names = families(TABLE)
        self.assertGreater(len(names), 3)
        path = self.out("plot.svg")
        r = run("-n", "3", TABLE, path)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        root = ET.parse(path).getroot()
        self.assertTrue(root.tag.endswith("svg"))
        with open(path) as f:
            text = f.read()
        # matplotlib writes text as glyph paths with the string in a comment.
        for name in names[:3] + ["other"]:
            self.assertIn(f"<!-- {name} -->", text)
        self.assertNotIn(f"<!-- {names[3]} -->", text)

    def test_refusals(self):
        bad = self.out("bad.tsv")
        cases = [
            ("wza,3\n", [], "not a count table: the first line"),
            ("family\ta\nwza\t1\n", [], "the last two rows"),
            ("family\ta\nwza\tx\nunclassified\t0\ntotal\t1\n", [], "line 2 is not a family"),
        ]
        for content, args, message in cases:
            with open(bad, "w") as f:
                f.write(content)
            r = run(*args, bad, self.out("p.png"))
            self.assertEqual(r.returncode, 1, content)
            self.assertIn(message, r.stderr.decode(), content)
        for args in (["-n", "0"], ["-r", "0"]):
            r = run(*args, TABLE, self.out("p.png"))
            self.assertNotEqual(r.returncode, 0, args)
        r = run(TABLE, self.out("p.jpg"))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("OUTPUT must end in .png or .svg", r.stderr.decode())
        self.assertFalse(os.path.exists(self.out("p.jpg")))


if __name__ == "__main__":
    unittest.main()
