#!/usr/bin/env python3
"""The dialog templates exist twice: as data for the Qt backend (templates.cpp) and in the
.rc script for Windows. This checks that they agree: ids, kinds, texts, positions, sizes."""
import pathlib
import re
import sys

here = pathlib.Path(__file__).resolve().parent
ids = {name: int(value, 0) for name, value in re.findall(r"#define (\w+) \(?(-?\w+)\)?", (here / "resource.h").read_text())}
ids.update(IDOK=1, IDC_STATIC=-1)


def number(token):
    token = token.strip()
    return ids[token] if token in ids else int(token, 0)


def rc_dialogs():
    text = (here / "kalvex.rc").read_text()
    dialogs = {}
    for m in re.finditer(r"^(\w+) DIALOGEX (\d+), (\d+), (\d+), (\d+)\n(.*?)^BEGIN\n(.*?)^END", text, re.S | re.M):
        name, x, y, cx, cy, head, body = m.groups()
        caption = re.search(r'CAPTION "([^"]*)"', head).group(1)
        font = re.search(r'FONT (\d+), "([^"]*)"', head).groups()
        controls = []
        body = re.sub(r",\n\s+", ", ", body)
        for line in body.strip().splitlines():
            kind, rest = line.split(None, 1)
            fields = [f.strip() for f in re.findall(r'"[^"]*"|[^,]+', rest)]
            if kind == "CONTROL":
                text_, cid, _cls, _style, *geom = fields
                kind = "checkBox"
            elif kind == "EDITTEXT":
                cid, *geom = fields
                text_ = '""'
                kind = "edit"
            elif kind == "ICON":
                _icon, cid, *geom = fields
                text_ = '""'
                kind = "icon"
            else:
                text_, cid, *geom = fields
                kind = {"LTEXT": "staticText", "RTEXT": "staticText", "PUSHBUTTON": "pushButton",
                        "DEFPUSHBUTTON": "pushButton"}[kind]
            controls.append((number(cid), kind, text_.strip('"'), *[number(g) for g in geom[:4]]))
        dialogs[ids[name]] = (caption, int(cx), int(cy), font[1], int(font[0]), controls)
    return dialogs


def data_dialogs():
    text = (here / "templates.cpp").read_text()
    controls = {}
    for block, body in re.findall(r"const ControlTemplate (\w+)\[\] = \{(.*?)\n\};", text, re.S):
        entries = []
        for m in re.finditer(r"\{(\w+|1 /\* IDOK \*/), ControlKind::(\w+), L\"([^\"]*)\", (\w+), (\d+), (\d+), (\d+), (\d+),", body):
            cid, kind, label, _icon, *geom = m.groups()
            entries.append((number(cid.split()[0]), kind, label, *map(int, geom)))
        controls[block] = entries
    dialogs = {}
    for m in re.finditer(r"\{(\w+), L\"([^\"]*)\", 0, 0, (\d+), (\d+), L\"([^\"]*)\", (\d+),.*?(k\w+Controls),", text, re.S):
        name, caption, cx, cy, font, size, block = m.groups()
        dialogs[ids[name]] = (caption, int(cx), int(cy), font, int(size), controls[block])
    return dialogs


rc, data = rc_dialogs(), data_dialogs()
problems = []
if sorted(rc) != sorted(data):
    problems.append(f"dialogs differ: .rc has {sorted(rc)}, templates.cpp has {sorted(data)}")
for dialog_id in sorted(set(rc) & set(data)):
    if rc[dialog_id] != data[dialog_id]:
        for a, b in zip(rc[dialog_id][5], data[dialog_id][5]):
            if a != b:
                problems.append(f"dialog {dialog_id}: .rc {a} != templates.cpp {b}")
        if rc[dialog_id][:5] != data[dialog_id][:5] or len(rc[dialog_id][5]) != len(data[dialog_id][5]):
            problems.append(f"dialog {dialog_id}: .rc {rc[dialog_id][:5]} != templates.cpp {data[dialog_id][:5]}")
for p in problems:
    print(p)
print(f"{len(rc)} dialogs, {sum(len(d[5]) for d in rc.values())} controls compared")
sys.exit(1 if problems else 0)
