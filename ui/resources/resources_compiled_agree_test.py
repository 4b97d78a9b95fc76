#!/usr/bin/python3
"""What ships is what is tested: compiles kalvex.rc with the build's resource compiler, reads the
dialog templates back from the .res, and compares them with the Qt backend's template data
(templates.cpp): styles, extended styles, positions, sizes, ids, classes, texts and fonts.

    resources_compiled_agree_test.py WINDRES
"""
import pathlib
import re
import struct
import subprocess
import sys
import tempfile

here = pathlib.Path(__file__).resolve().parent
windres = sys.argv[1]
configured = sys.argv[2]  # the build tree's configured version header and manifest
ids = {name: int(value, 0) for name, value in re.findall(r"#define (\w+) \(?(-?\w+)\)?", (here / "resource.h").read_text())}
ids.update(IDOK=1, IDC_STATIC=-1)
constants = {name: int(value, 0)
             for name, value in re.findall(r"(k\w+) = (0x[0-9A-Fa-f]+)", (here / "templates.h").read_text())}
CLASS_OF = {"staticText": 0x82, "icon": 0x82, "edit": 0x81, "pushButton": 0x80, "checkBox": 0x80}
WS_CHILD = 0x40000000


def style_of(expression, known):
    value = 0
    for name in (s.strip() for s in expression.split("|")):
        value |= known[name] if name in known else int(name, 0)
    return value


def data_dialogs():
    text = (here / "templates.cpp").read_text()
    known = dict(constants)
    for name, expression in re.findall(r"constexpr std::uint32_t (k\w+) = ([^;]+);", text):
        known[name] = style_of(expression, known)
    controls = {}
    for block, body in re.findall(r"const ControlTemplate (\w+)\[\] = \{(.*?)\n\};", text, re.S):
        entries = []
        for m in re.finditer(r"\{(\w+|1 /\* IDOK \*/), ControlKind::(\w+), L\"([^\"]*)\", (\w+), (\d+), (\d+), (\d+), (\d+),"
                             r"\s*([^}]*)\}", body):
            cid, kind, label, icon, x, y, cx, cy, style = m.groups()
            cid = ids[cid.split()[0]] if not cid[0].isdigit() else int(cid.split()[0])
            shown = ids[icon] if kind == "icon" else label
            entries.append({"id": cid & 0xFFFFFFFF, "class": CLASS_OF[kind], "text": shown, "x": int(x), "y": int(y),
                            "cx": int(cx), "cy": int(cy), "style": style_of(style, known) | WS_CHILD, "exStyle": 0})
        controls[block] = entries
    dialogs = {}
    for m in re.finditer(r"\{(\w+), L\"([^\"]*)\", 0, 0, (\d+), (\d+), L\"([^\"]*)\", (\d+),\s*([^,]+), ([^,]+), (k\w+Controls),",
                         text, re.S):
        name, caption, cx, cy, font, size, style, ex, block = m.groups()
        dialogs[ids[name]] = {"caption": caption, "x": 0, "y": 0, "cx": int(cx), "cy": int(cy), "font": font,
                              "pointSize": int(size), "style": style_of(style, known),
                              "exStyle": style_of(ex, known), "controls": controls[block]}
    return dialogs


class Reader:
    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def u16(self):
        (v,) = struct.unpack_from("<H", self.data, self.at)
        self.at += 2
        return v

    def u32(self):
        (v,) = struct.unpack_from("<I", self.data, self.at)
        self.at += 4
        return v

    def i16(self):
        (v,) = struct.unpack_from("<h", self.data, self.at)
        self.at += 2
        return v

    def sz(self):
        end = self.at
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        s = self.data[self.at:end].decode("utf-16-le")
        self.at = end + 2
        return s

    def sz_or_ord(self):
        if self.data[self.at:self.at + 2] == b"\xff\xff":
            self.at += 2
            return self.u16()
        return self.sz()

    def align(self, n=4):
        self.at = (self.at + n - 1) // n * n


def compiled_dialogs(res):
    dialogs = {}
    r = Reader(res)
    while r.at < len(res):
        start = r.at
        size, header = r.u32(), r.u32()
        kind, name = r.sz_or_ord(), r.sz_or_ord()
        r.at = start + header
        data = res[r.at:r.at + size]
        r.at += size
        r.align()
        if kind != 5:  # RT_DIALOG
            continue
        d = Reader(data)
        version, signature = d.u16(), d.u16()
        assert (version, signature) == (1, 0xFFFF), "a DIALOGEX template"
        d.u32()  # help id
        ex, style, count = d.u32(), d.u32(), d.u16()
        x, y, cx, cy = d.i16(), d.i16(), d.i16(), d.i16()
        d.sz_or_ord()  # menu
        d.sz_or_ord()  # class
        caption = d.sz()
        size_pt, _weight, _italic, _charset = d.u16(), d.u16(), data[d.at], data[d.at + 1]
        d.at += 2
        font = d.sz()
        controls = []
        for _ in range(count):
            d.align()
            d.u32()  # help id
            cex, cstyle = d.u32(), d.u32()
            ix, iy, icx, icy = d.i16(), d.i16(), d.i16(), d.i16()
            cid = d.u32()
            cls, text = d.sz_or_ord(), d.sz_or_ord()
            extra = d.u16()
            d.at += extra
            if isinstance(cls, str):  # a class by name, as CONTROL statements give it
                cls = {"BUTTON": 0x80, "EDIT": 0x81, "STATIC": 0x82}.get(cls.upper(), cls)
            controls.append({"id": cid, "class": cls, "text": text, "x": ix, "y": iy, "cx": icx, "cy": icy,
                             "style": cstyle, "exStyle": cex})
        dialogs[name] = {"caption": caption, "x": x, "y": y, "cx": cx, "cy": cy, "font": font, "pointSize": size_pt,
                         "style": style, "exStyle": ex, "controls": controls}
    return dialogs


with tempfile.TemporaryDirectory() as tmp:
    res_path = pathlib.Path(tmp) / "kalvex.res"
    subprocess.run([windres, "-I", str(here), "-I", configured, "-O", "res", str(here / "kalvex.rc"), str(res_path)], check=True,
                   cwd=here)
    compiled = compiled_dialogs(res_path.read_bytes())
data = data_dialogs()
problems = []
if sorted(compiled) != sorted(data):
    problems.append(f"dialogs differ: the .res has {sorted(compiled)}, templates.cpp has {sorted(data)}")
for dialog_id in sorted(set(compiled) & set(data)):
    got, want = compiled[dialog_id], data[dialog_id]
    for key in ("caption", "x", "y", "cx", "cy", "font", "pointSize", "style", "exStyle"):
        if got[key] != want[key]:
            problems.append(f"dialog {dialog_id} {key}: compiled {got[key]!r}, templates.cpp {want[key]!r}")
    if len(got["controls"]) != len(want["controls"]):
        problems.append(f"dialog {dialog_id}: {len(got['controls'])} compiled controls, {len(want['controls'])} in templates.cpp")
    for i, (a, b) in enumerate(zip(got["controls"], want["controls"])):
        for key in a:
            if a[key] != b[key]:
                shown = (lambda v: f"0x{v:08X}" if isinstance(v, int) and key in ("style", "exStyle") else repr(v))
                problems.append(f"dialog {dialog_id} control {i + 1} ({b['text']!r}) {key}: compiled {shown(a[key])}, "
                                f"templates.cpp {shown(b[key])}")
for p in problems:
    print(p)
print(f"{len(compiled)} compiled dialogs, {sum(len(d['controls']) for d in compiled.values())} controls compared")
sys.exit(1 if problems else 0)
