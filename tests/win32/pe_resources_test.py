#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads the built Pellisk.exe back with Debian's pefile, a reader that shares nothing with the
tools that wrote it, and checks its image headers and every resource of its own.

  pe_resources_test.py PATH/TO/Pellisk.exe [unittest arguments, e.g. a test class name]
"""
import struct
import sys
import unittest
import xml.etree.ElementTree as ET
import zlib

import pefile

EXE = None  # set from the command line

RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24
US_ENGLISH, NEUTRAL = 1033, 0


def load():
    return pefile.PE(EXE)  # parses every data directory


def resources(pe):
    """{(type, name): [(language, bytes), ...]}; name is an int id or an upper-case string."""
    found = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in rtype.directory.entries:
            name = str(entry.name) if entry.name is not None else entry.id
            for lang in entry.directory.entries:
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                found.setdefault((rtype.id, name), []).append((lang.id, pe.get_data(rva, size)))
    return found


def only(found, rtype, name):
    entries = found.get((rtype, name))
    if not entries:
        raise AssertionError(f"no resource of type {rtype} named {name!r}")
    if len(entries) != 1:
        raise AssertionError(f"resource {rtype}/{name!r} exists in {len(entries)} languages")
    return entries[0]


class ImageTest(unittest.TestCase):
    def setUp(self):
        self.pe = load()

    def test_pe32_i386_gui(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        self.assertTrue(self.pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_EXECUTABLE_IMAGE"])
        self.assertFalse(self.pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"])

    def test_aslr_and_dep(self):
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        self.assertTrue(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"], hex(flags))
        self.assertTrue(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"], hex(flags))
        # The loader can only move an image that keeps its relocations.
        self.assertFalse(self.pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"])
        reloc = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
        self.assertGreater(reloc.Size, 0)

    def test_export_directory_names_the_executable_and_lists_no_function(self):
        entry = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]]
        self.assertNotEqual(entry.VirtualAddress, 0, "no export directory")
        self.assertGreaterEqual(entry.Size, 40, "smaller than an IMAGE_EXPORT_DIRECTORY")
        self.assertTrue(hasattr(self.pe, "DIRECTORY_ENTRY_EXPORT"), self.pe.get_warnings())
        exports = self.pe.DIRECTORY_ENTRY_EXPORT
        self.assertEqual(exports.name, b"Pellisk.exe")
        self.assertEqual((exports.struct.NumberOfFunctions, exports.struct.NumberOfNames), (0, 0))
        self.assertEqual(exports.symbols, [])
        # Every address the directory holds lies inside the image, as a loader walking it expects.
        for rva in (exports.struct.Name, exports.struct.AddressOfFunctions, exports.struct.AddressOfNames,
                    exports.struct.AddressOfNameOrdinals):
            self.assertIsNotNone(self.pe.get_section_by_rva(rva), hex(rva))
        self.assertEqual([w for w in self.pe.get_warnings() if "xport" in w], [])

    def test_within_its_size_budget(self):
        # 170 KB. A throw of std::runtime_error or std::logic_error anywhere in the program brings
        # in the runtime's exception classes and their string implementation, 80 KB.
        size = len(self.pe.__data__)
        self.assertLessEqual(size, 170 * 1024, f"Pellisk.exe is {size} bytes")

    def test_imports_only_system_libraries(self):
        # Statically linked: nothing of the compiler's runtime needs to sit beside the program.
        system = {"kernel32.dll", "user32.dll", "gdi32.dll", "ole32.dll", "msvcrt.dll"}
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertLessEqual(imported, system)
        self.assertIn("user32.dll", imported)


class VersionTest(unittest.TestCase):
    def setUp(self):
        self.pe = load()

    def test_resource_language(self):
        language, _ = only(resources(self.pe), RT_VERSION, 1)
        self.assertEqual(language, US_ENGLISH)

    def test_fixed_part(self):
        (fixed,) = self.pe.VS_FIXEDFILEINFO
        self.assertEqual(fixed.Signature, 0xFEEF04BD)
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00010000, 0x00000000))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00010000, 0x00000000))
        self.assertEqual(fixed.FileFlagsMask, 0x3F)
        self.assertEqual(fixed.FileFlags, 0)
        self.assertEqual(fixed.FileOS, 0x4)
        self.assertEqual(fixed.FileType, 0x1)
        self.assertEqual(fixed.FileSubtype, 0)

    def test_string_table_and_translation(self):
        self.assertEqual(len(self.pe.FileInfo), 1)
        blocks = {info.Key: info for info in self.pe.FileInfo[0]}
        self.assertEqual(set(blocks), {b"StringFileInfo", b"VarFileInfo"})
        tables = blocks[b"StringFileInfo"].StringTable
        self.assertEqual([t.LangID for t in tables], [b"040904E4"])
        entries = list(tables[0].entries.items())  # in file order
        self.assertEqual([k for k, _ in entries],
                         [b"FileDescription", b"FileVersion", b"ProgramID", b"ProductName", b"ProductVersion"])
        values = dict(entries)
        self.assertEqual(values[b"FileDescription"], b"Pellisk")
        self.assertEqual(values[b"FileVersion"], b"1.0.0.0")
        self.assertEqual(values[b"ProductName"], b"Pellisk")
        self.assertEqual(values[b"ProductVersion"], b"1.0.0.0")
        program_id = values[b"ProgramID"].decode()
        self.assertTrue(program_id.endswith(".Pellisk"), program_id)
        labels = program_id.split(".")
        self.assertGreaterEqual(len(labels), 3, "a reverse-domain prefix of at least two labels")
        self.assertTrue(all(label and label.replace("-", "").isalnum() for label in labels), program_id)
        (var,) = blocks[b"VarFileInfo"].Var
        self.assertEqual(var.entry, {b"Translation": "0x0409 0x04e4"})


class ManifestTest(unittest.TestCase):
    ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
    ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
    COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
    WS2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
    WS2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"

    def setUp(self):
        language, self.data = only(resources(load()), RT_MANIFEST, 1)
        self.assertEqual(language, US_ENGLISH)
        self.root = ET.fromstring(self.data)

    def test_declaration(self):
        declaration = self.data.split(b"?>", 1)[0] + b"?>"
        self.assertRegex(declaration, rb'^<\?xml version="1.0" encoding="UTF-8" standalone="yes"\?>$')
        self.data.decode("utf-8")  # raises if it is not UTF-8
        self.assertEqual(self.root.tag, f"{{{self.ASM_V1}}}assembly")
        self.assertEqual(self.root.get("manifestVersion"), "1.0")

    def test_common_controls_dependency(self):
        identities = self.root.findall(f"{{{self.ASM_V1}}}dependency/{{{self.ASM_V1}}}dependentAssembly/"
                                       f"{{{self.ASM_V1}}}assemblyIdentity")
        self.assertEqual([i.attrib for i in identities], [{
            "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}])

    def test_execution_level(self):
        levels = self.root.findall(f".//{{{self.ASM_V3}}}trustInfo/{{{self.ASM_V3}}}security/"
                                   f"{{{self.ASM_V3}}}requestedPrivileges/{{{self.ASM_V3}}}requestedExecutionLevel")
        self.assertEqual([l.attrib for l in levels], [{"level": "asInvoker", "uiAccess": "false"}])

    def test_supported_systems_in_order(self):
        ids = [e.get("Id") for e in self.root.findall(f"{{{self.COMPAT}}}compatibility/{{{self.COMPAT}}}application/"
                                                      f"{{{self.COMPAT}}}supportedOS")]
        self.assertEqual(ids, [
            "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
            "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
            "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
            "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
            "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10
        ])

    def test_dpi_awareness_in_both_forms(self):
        settings = self.root.findall(f"{{{self.ASM_V3}}}application/{{{self.ASM_V3}}}windowsSettings")
        self.assertEqual(len(settings), 1)
        self.assertEqual([e.text for e in settings[0].findall(f"{{{self.WS2005}}}dpiAware")], ["true/pm"])
        self.assertEqual([e.text for e in settings[0].findall(f"{{{self.WS2016}}}dpiAwareness")], ["PerMonitorV2"])


def png_header(data):
    """(width, height, bit depth, colour type) of a PNG, checking its signature and IHDR."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("not a PNG")
    length, kind = struct.unpack(">I4s", data[8:16])
    if kind != b"IHDR" or length != 13:
        raise AssertionError("PNG without IHDR first")
    if zlib.crc32(data[12:29]) != struct.unpack(">I", data[29:33])[0]:
        raise AssertionError("IHDR checksum")
    return struct.unpack(">IIBB", data[16:26])


class IconTest(unittest.TestCase):
    def setUp(self):
        self.found = resources(load())
        language, self.group = only(self.found, RT_GROUP_ICON, "MAINICON")
        self.assertEqual(language, US_ENGLISH)
        reserved, kind, count = struct.unpack_from("<HHH", self.group)
        self.assertEqual((reserved, kind), (0, 1))
        self.entries = [struct.unpack_from("<BBBBHHIH", self.group, 6 + 14 * i) for i in range(count)]

    def image(self, icon_id):
        language, data = only(self.found, RT_ICON, icon_id)
        self.assertEqual(language, US_ENGLISH)
        return data

    def test_sizes_in_order(self):
        # A stored width or height of 0 stands for 256.
        sizes = [(w or 256, h or 256) for w, h, *_ in self.entries]
        self.assertEqual(sizes, [(16, 16), (24, 24), (32, 32), (48, 48), (256, 256)])

    def test_every_image_32_bits(self):
        for width, height, colours, reserved, planes, bits, size, icon_id in self.entries:
            with self.subTest(size=width or 256):
                self.assertEqual((colours, reserved, planes, bits), (0, 0, 1, 32))
                self.assertEqual(len(self.image(icon_id)), size)

    def test_small_images_are_dibs_and_large_one_png(self):
        for width, _, _, _, _, _, _, icon_id in self.entries:
            side = width or 256
            data = self.image(icon_id)
            with self.subTest(size=side):
                if side == 256:
                    self.assertEqual(png_header(data), (256, 256, 8, 6))  # 8 bits per channel, RGBA
                else:
                    header = struct.unpack_from("<IiiHHI", data)
                    # The DIB's height counts the colour and mask halves together; BI_RGB.
                    self.assertEqual(header, (40, side, 2 * side, 1, 32, 0))
                    mask_stride = ((side + 31) // 32) * 4
                    self.assertEqual(len(data), 40 + side * side * 4 + mask_stride * side)

    def test_images_are_not_blank(self):
        # A 32-bit DIB with all alpha zero shows nothing; the mark must have opaque pixels and a
        # transparent margin at each size.
        for width, _, _, _, _, _, _, icon_id in self.entries:
            side = width or 256
            if side == 256:
                continue
            pixels = self.image(icon_id)[40:40 + side * side * 4]
            alphas = pixels[3::4]
            with self.subTest(size=side):
                self.assertGreater(sum(a == 255 for a in alphas), side * side // 2)
                self.assertIn(0, alphas)


def decode_form(data):
    """Decodes a binary form stream to (class name, object name, [(property, value), ...]).

    Values: int, str, bool, Ident(name) or a list of set elements.
    """
    pos = 0

    def take(n):
        nonlocal pos
        if pos + n > len(data):
            raise ValueError(f"stream ends at {len(data)} inside a value at {pos}")
        chunk = data[pos:pos + n]
        pos += n
        return chunk

    def short_string():
        return take(take(1)[0]).decode("ascii")

    def value():
        kind = take(1)[0]
        if kind == 2:
            return struct.unpack("<b", take(1))[0]
        if kind == 3:
            return struct.unpack("<h", take(2))[0]
        if kind == 4:
            return struct.unpack("<i", take(4))[0]
        if kind == 6:
            return take(take(1)[0]).decode("latin-1")
        if kind == 7:
            return Ident(short_string())
        if kind in (8, 9):
            return kind == 9
        if kind == 11:
            elements = []
            while (element := short_string()) != "":
                elements.append(element)
            return elements
        if kind == 12:
            return take(struct.unpack("<i", take(4))[0]).decode("latin-1")
        if kind == 18:
            count = struct.unpack("<i", take(4))[0]
            return take(2 * count).decode("utf-16-le")
        raise ValueError(f"unknown value type {kind} at {pos - 1}")

    if take(4) != b"TPF0":
        raise ValueError("no TPF0 signature")
    class_name, object_name = short_string(), short_string()
    properties = []
    while (name := short_string()) != "":
        properties.append((name, value()))
    if take(1) != b"\x00":
        raise ValueError("child objects where none belong")
    if pos != len(data):
        raise ValueError(f"{len(data) - pos} bytes after the object")
    return class_name, object_name, properties


class Ident(str):
    def __repr__(self):
        return f"Ident({str(self)})"

    def __eq__(self, other):
        return isinstance(other, Ident) and str(self) == str(other)

    __hash__ = str.__hash__


def main_form_properties(caption):
    return [
        ("Left", 0), ("Top", 0), ("Caption", caption), ("ClientHeight", 299), ("ClientWidth", 635),
        ("Color", Ident("clBtnFace")), ("Font.Charset", Ident("DEFAULT_CHARSET")),
        ("Font.Color", Ident("clWindowText")), ("Font.Height", -11), ("Font.Name", "Tahoma"),
        ("Font.Style", []), ("OldCreateOrder", False), ("PixelsPerInch", 96), ("TextHeight", 13),
    ]


class FormsTest(unittest.TestCase):
    def setUp(self):
        self.found = resources(load())

    def form(self, name):
        language, data = only(self.found, RT_RCDATA, name)
        self.assertEqual(language, NEUTRAL)
        return decode_form(data)

    def test_tform1(self):
        self.assertEqual(self.form("TFORM1"), ("TForm1", "Form1", main_form_properties("Form1")))

    def test_tform2(self):
        expected = main_form_properties("Form2")
        expected.insert([n for n, _ in expected].index("PixelsPerInch"), ("OnShow", Ident("FormShow")))
        self.assertEqual(self.form("TFORM2"), ("TForm2", "Form2", expected))

    def test_value_types_are_told_apart(self):
        # The decoder must not let an identifier pass for a string, or False for 0.
        _, _, properties = self.form("TFORM1")
        values = dict(properties)
        self.assertIsInstance(values["Color"], Ident)
        self.assertNotIsInstance(values["Font.Name"], Ident)
        self.assertIs(values["OldCreateOrder"], False)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)
