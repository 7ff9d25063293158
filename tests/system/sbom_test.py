#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
"""The image's bill of materials (system/sbom) on an image that system/image builds: every file of
the archive listed with its checksum, every package with the minimum elements (supplier, name,
version, unique id, relationship, author, timestamp), the document well formed SPDX 2.3 JSON, and
the legal-info folder beside it. Then planted faults, each named: a file added to the image
without an entry, a file changed after the listing, a package without a supplier, a document
without a time, a document that is no JSON.

  tests/system/sbom_test.py [-v]
"""

import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "system"))
sys.dont_write_bytecode = True
import guest  # noqa: E402

SBOM = os.path.join(ROOT, "system", "sbom")
WORK = None


def setUpModule():
    global WORK
    WORK = tempfile.mkdtemp(prefix="gw-sbom-test.")
    subprocess.run([os.path.join(ROOT, "system", "image"), "--out", os.path.join(WORK, "gateway.cpio.gz")],
                   check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


def check(image, sbom):
    r = subprocess.run([SBOM, "check", image, sbom], stdout=subprocess.PIPE, text=True)
    return r.returncode, r.stdout


def members(raw):
    """(name, mode, contents) of a newc archive's members."""
    pos, out = 0, []
    while True:
        mode = int(raw[pos + 14:pos + 22], 16)
        size = int(raw[pos + 54:pos + 62], 16)
        namesize = int(raw[pos + 94:pos + 102], 16)
        name = raw[pos + 110:pos + 110 + namesize - 1].decode()
        pos += 110 + namesize
        pos += -pos % 4
        body = raw[pos:pos + size]
        pos += size + (-size % 4)
        if name == "TRAILER!!!":
            return out
        out.append((name, mode, body))


class BillOfMaterials(unittest.TestCase):
    def setUp(self):
        self.image = os.path.join(WORK, "gateway.cpio.gz")
        self.sbom = os.path.join(WORK, "gateway.spdx.json")
        with open(self.sbom) as f:
            self.doc = json.load(f)
        with open(self.image, "rb") as f:
            self.members = members(gzip.decompress(f.read()))
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def planted_image(self, change):
        """The image again with change applied to its member list."""
        path = tempfile.mktemp(suffix=".cpio.gz", dir=self.tmp.name)
        with open(path, "wb") as f:
            f.write(gzip.compress(guest.newc(change(list(self.members)))))
        return path

    def planted_sbom(self, change):
        doc = json.loads(json.dumps(self.doc))
        change(doc)
        path = tempfile.mktemp(suffix=".spdx.json", dir=self.tmp.name)
        with open(path, "w") as f:
            json.dump(doc, f)
        return path

    def test_every_file_of_the_image_is_listed_and_every_package_complete(self):
        status, out = check(self.image, self.sbom)
        regular = [m for m in self.members if m[1] & 0o170000 == 0o100000]
        self.assertEqual(status, 0, out)
        self.assertEqual(out, f"sbom: ok: {len(regular)} files, {len(self.doc['packages'])} packages\n")
        listed = {f["fileName"] for f in self.doc["files"]}
        self.assertEqual(listed, {"./" + m[0].lstrip("./") for m in regular})

    def test_the_components_are_there_with_their_sources(self):
        head = subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], stdout=subprocess.PIPE,
                              text=True, check=True).stdout.strip()
        by_name = {p["name"]: p for p in self.doc["packages"]}
        # The image's C library: uClibc-ng built from Debian's uclibc-source, or Debian's cross glibc.
        uclibc = os.environ.get("GW_IMAGE_LIBC", "uclibc") == "uclibc"
        libc, loader = ("uclibc-source", "./lib/ld-uClibc.so.1") if uclibc else ("libc6-mips-cross", "./lib/ld.so.1")
        for name in ("gateway-userspace", "gateway-platform", "gateway-kernel-modules", "busybox", "linux",
                     libc, libc + "-loader"):
            with self.subTest(name):
                self.assertIn(name, by_name)
        self.assertTrue(by_name["gateway-userspace"]["versionInfo"].startswith(head))
        self.assertEqual(by_name["gateway-kernel-modules"]["licenseDeclared"], "GPL-2.0-only")
        self.assertEqual(by_name["gateway-userspace"]["licenseDeclared"], "MIT")
        # Which package holds a file: busybox its binary, the C library's loader its own.
        ids = {p["SPDXID"]: p["name"] for p in self.doc["packages"]}
        files = {f["SPDXID"]: f["fileName"] for f in self.doc["files"]}
        holder = {files[r["relatedSpdxElement"]]: ids[r["spdxElementId"]]
                  for r in self.doc["relationships"] if r["relatedSpdxElement"] in files}
        self.assertEqual(holder["./bin/busybox"], "busybox")
        self.assertEqual(holder[loader], libc + "-loader")
        self.assertEqual(holder["./usr/bin/lanprobe"], "gateway-userspace")
        self.assertEqual(holder["./lib/modules/ethsim.ko"], "gateway-kernel-modules")
        legal = os.path.join(WORK, "gateway.legal-info")
        for name in by_name:
            if name != "gateway-image":
                with self.subTest(licence=name):
                    self.assertTrue(os.listdir(os.path.join(legal, "licenses", name)))
        with open(os.path.join(legal, "sources.txt")) as f:
            sources = f.read()
        self.assertIn("busybox\tbusybox\t" + by_name["busybox"]["versionInfo"], sources)
        self.assertIn("linux\tlinux\t" + by_name["linux"]["versionInfo"] + "\tapt-get source linux=", sources)
        # Busybox is static on uClibc-ng on either image: the library in it is named, with its source.
        static = [(ids[r["spdxElementId"]], ids[r["relatedSpdxElement"]])
                  for r in self.doc["relationships"] if r["relationshipType"] == "STATIC_LINK"]
        self.assertEqual(static, [("busybox", "uclibc-static")])
        self.assertIn("uclibc-static\tuclibc\t" + by_name["uclibc-static"]["versionInfo"] + "\tapt-get source uclibc=",
                      sources)
        self.assertTrue(os.path.isfile(os.path.join(legal, "sources", f"gateway-{by_name['gateway-userspace']['versionInfo']}.tar.gz")))

    def test_a_planted_fault_is_named(self):
        def add_file(m):
            return m + [("usr/bin/extra", 0o100755, b"\x7fELF not listed")]

        def change_file(m):
            return [(n, mode, b"\x7fELF changed" if n.endswith("usr/bin/lanprobe") else d) for n, mode, d in m]

        def drop_supplier(doc):
            next(p for p in doc["packages"] if p["name"] == "busybox").pop("supplier")

        def drop_created(doc):
            doc["creationInfo"].pop("created")

        cases = [
            ("a file added without an entry", self.planted_image(add_file), self.sbom,
             "sbom: usr/bin/extra: in the image, not in the bill of materials\n"),
            ("a file changed after the listing", self.planted_image(change_file), self.sbom,
             "sbom: usr/bin/lanprobe: SHA-256 "),
            ("a package without a supplier", self.image, self.planted_sbom(drop_supplier),
             "sbom: package busybox: no supplier\n"),
            ("a document without a time", self.image, self.planted_sbom(drop_created),
             "sbom: document: creationInfo.created None is no SPDX time (timestamp)\n"),
        ]
        for what, image, sbom, expected in cases:
            with self.subTest(what):
                status, out = check(image, sbom)
                self.assertEqual(status, 1, out)
                self.assertIn(expected, out)
        broken = os.path.join(self.tmp.name, "broken.json")
        with open(broken, "w") as f:
            f.write('{"spdxVersion": "SPDX-2.3",')
        status, out = check(self.image, broken)
        self.assertEqual(status, 1)
        self.assertIn("does not parse as JSON", out)


if __name__ == "__main__":
    unittest.main()
