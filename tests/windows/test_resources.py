#!/usr/bin/env python3
"""Reads the resources back from the built nerova-vault.exe: the version
information with its five strings and nothing else, the icon group 32512 with
its six PNG images, and the manifest with only the common-controls
dependency. Parses the PE file itself, so no Windows tool is needed.

Usage: test_resources.py <nerova-vault.exe> <expected version>
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def resources(image):
    """{(type, id): bytes} of every resource with a numeric type and id."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        raise SystemExit("not a PE32+ image")
    resource_rva = struct.unpack_from("<I", image, optional + 112 + 2 * 8)[0]
    table = []
    for index in range(sections):
        entry = optional + optional_size + 40 * index
        _, address, raw_size, raw_offset = struct.unpack_from("<IIII", image, entry + 8)
        table.append((address, raw_size, raw_offset))

    def file_offset(rva):
        for address, raw_size, raw_offset in table:
            if address <= rva < address + raw_size:
                return raw_offset + rva - address
        raise SystemExit(f"RVA {rva:#x} is in no section")

    base = file_offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, base + directory + 12)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * index)
            yield name, target

    found = {}
    for type_id, type_dir in entries(0):
        for name_id, name_dir in entries(type_dir & 0x7FFFFFFF):
            for _, leaf in entries(name_dir & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", image, base + leaf)
                if not (type_id | name_id) & 0x80000000:
                    offset = file_offset(rva)
                    found[(type_id, name_id)] = image[offset:offset + size]
    return found


def version_node(data, offset):
    """One node of a VS_VERSIONINFO tree: (key, value bytes, is text, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_start = offset + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_start:value_start + value_size]
    children = []
    child = (value_start + value_size + 3) & ~3
    while child < end:
        node = version_node(data, child)
        children.append(node)
        child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
    return key, value, kind == 1, children


def main():
    exe, version = sys.argv[1], sys.argv[2]
    with open(exe, "rb") as file:
        found = resources(file.read())

    manifest = found.get((RT_MANIFEST, 1))
    check(manifest is not None, "a manifest, resource 1")
    if manifest:
        root = ElementTree.fromstring(manifest)
        children = [child.tag.split("}")[-1] for child in root]
        check(children == ["dependency"], "the manifest declares only a dependency: " + repr(children))
        identities = [element.attrib for element in root.iter()
                      if element.tag.endswith("assemblyIdentity")]
        check(len(identities) == 1 and
              identities[0].get("name") == "Microsoft.Windows.Common-Controls" and
              identities[0].get("version") == "6.0.0.0", "common controls 6.0.0.0")

    group = found.get((RT_GROUP_ICON, 32512))
    check(group is not None, "icon group 32512")
    if group:
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        sizes = []
        for index in range(count):
            width, _, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
            sizes.append((width or 256, bits))
            image = found.get((RT_ICON, icon_id), b"")
            check(image.startswith(b"\x89PNG\r\n\x1a\n"), f"icon image {icon_id} is a PNG")
        check(kind == 1 and sizes == [(16, 32), (24, 32), (32, 32), (48, 32), (64, 32), (256, 32)],
              "six 32-bit images, 16 to 256 px: " + repr(sizes))

    info = found.get((RT_VERSION, 1))
    check(info is not None, "version information")
    if info:
        key, fixed, _, children = version_node(info, 0)
        check(key == "VS_VERSION_INFO", "VS_VERSION_INFO")
        (signature, _, file_ms, file_ls, product_ms, product_ls, _, _, file_os,
         file_type) = struct.unpack_from("<10I", fixed, 0)
        parts = [int(p) for p in version.split("-")[0].split("+")[0].split(".")] + [0]
        expected = ((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3])
        check(signature == 0xFEEF04BD and (file_ms, file_ls) == expected and
              (product_ms, product_ls) == expected, "file and product version " + version + ".0")
        check(file_os == 0x40004 and file_type == 1, "Windows NT, application")
        tables = [child for child in children if child[0] == "StringFileInfo"]
        strings = {}
        table_keys = []
        for _, _, _, string_tables in tables:
            for table_key, _, _, entries in string_tables:
                table_keys.append(table_key)
                for name, value, _, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
        check(table_keys == ["000004b0"], "one string table, neutral language, Unicode")
        check(strings == {"CompanyName": "Nerova Group", "FileDescription": "Nerova Vault",
                          "FileVersion": version, "ProductName": "Nerova Vault",
                          "ProductVersion": version}, "the five strings: " + repr(strings))


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} failed", file=sys.stderr)
        sys.exit(1)
