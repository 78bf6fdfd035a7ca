#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs (seeds/TARGET/) and dictionaries (dicts/TARGET.dict).

Each seed is a small input in the target's own layout (see the head of each *_fuzz.cc), so the
fuzzer starts from inputs that reach deep into the parser. Run it again after changing a
layout; the output is deterministic and checked in.
"""

import io
import json
import pathlib
import shutil
import struct
import zipfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
THEME = ROOT / "resources" / "themes" / "default"
LANG = ROOT / "resources" / "lang"

EMPTY_MD5 = "d41d8cd98f00b204e9800998ecf8427e"
MD5 = "0123456789abcdef0123456789abcdef"

JSON_TOKENS = ["{", "}", "[", "]", ":", ",", '"', "true", "false", "null", "0", "-1", "1.5",
               "1e308", "2147483648", "18446744073709551616", "\\u0000", "\\ud800", "/*", "//"]


def write_seeds(target, seeds):
    folder = HERE / "seeds" / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def write_dict(target, tokens):
    lines = []
    for token in dict.fromkeys(tokens):
        raw = token if isinstance(token, bytes) else token.encode()
        text = "".join(chr(b) if 0x20 <= b < 0x7F and b not in b'"\\' else f"\\x{b:02x}"
                       for b in raw)
        lines.append(f'"{text}"')
    folder = HERE / "dicts"
    folder.mkdir(exist_ok=True)
    (folder / f"{target}.dict").write_text("\n".join(lines) + "\n")


def dumps(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def piece(data):
    return struct.pack("<H", len(data)) + data


# Patches: 8-byte sign-magnitude integers and the bsdiff 4.0 layout with plain blocks.
def offt(value):
    magnitude = abs(value)
    raw = bytearray(struct.pack("<Q", magnitude))
    if value < 0:
        raw[7] |= 0x80
    return bytes(raw)


def patch_content(old, triples, new_size):
    """triples: (new bytes of the diff run, extra bytes, seek); diff bytes are new - old."""
    control, diff, extra = b"", b"", b""
    position = 0
    for diff_new, extra_bytes, seek in triples:
        run = bytes((b - (old[position + i] if 0 <= position + i < len(old) else 0)) & 0xFF
                    for i, b in enumerate(diff_new))
        control += offt(len(diff_new)) + offt(len(extra_bytes)) + offt(seek)
        diff += run
        extra += extra_bytes
        position += len(diff_new) + seek
    return (b"BSDIFN40" + offt(len(control)) + offt(len(diff)) + offt(new_size) + control + diff
            + extra)


def patch_seed(old, content, chunk=4, whole=False, delta=0):
    if whole:
        body = zlib.compress(content)
        content = struct.pack("<II", len(content), len(body)) + body
    return bytes([1 if whole else 0, chunk - 1, delta & 0xFF]) + piece(old) + content


def patch_seeds():
    old = b"The quick brown fox jumps over the lazy dog. " * 3
    new = old.replace(b"quick", b"QUICK").replace(b"lazy", b"sleepy")
    simple = patch_content(old, [(new[:40], b"", 0), (b"", new[40:], 0)], len(new))
    back = patch_content(old, [(old[10:20][:10], b"--", -30), (old[0:5], b"!", 0)], 18)
    return {
        "runs": patch_seed(old, simple, chunk=3),
        "seek_back": patch_seed(old, back, chunk=2),
        "whole_file": patch_seed(old, simple, chunk=7, whole=True),
        "empty_new": patch_seed(b"", patch_content(b"", [], 0)),
        "old_shorter": patch_seed(b"ab", patch_content(b"ab", [(b"abcdef", b"", 0)], 6), chunk=1),
        "cut_control": patch_seed(old, simple[:40], delta=-3),
    }


def version_map(entries, version="1_0_6", flat=False):
    listed = {name: {"md5": md5, "size": size} for name, md5, size in entries}
    if flat:
        listed["version"] = {"md5": version}
        return dumps(listed)
    return dumps({"version": version, "list": listed})


MAP_ENTRIES = [("ZORV.exe", MD5, 1024), ("data/level1.pak", "ffffffffffffffffffffffffffffffff",
                                                                 1 << 40),
               ("data/empty.txt", EMPTY_MD5, 0), ("данные/файл.bin", MD5, 7)]
MAP_TOKENS = JSON_TOKENS + ['"md5"', '"size"', '"list"', '"version"', f'"{MD5}"',
                            f'"{EMPTY_MD5}"', '"../"', '"a/b"', '"C:"', '"\\\\"', "/", ".."]


def gate_seeds():
    others = dumps({"PreDlcAddr": ["https://pre.test/"], "PatchOption": 1,
                    "UseWebExtraParam": True, "DeleteLogTXT": False,
                    "TransToGame": {"a": 1}, "ActivityAddr": "https://news.test/",
                    "ForceUpdateLauncher": "1", "DlcAddr": ["https://cdn.test/", "ftp://x/"]})
    return {
        "main": dumps({"DlcAddr": ["https://cdn.test/", "HTTP://cdn2.test/x"], "Others": others}),
        "with_map": dumps({"DlcAddr": "https://cdn.test/",
                           "CDN": version_map(MAP_ENTRIES[:2])}),
        "pre_download": dumps({"info": [dumps({"KOREA_pc_addr": ["https://next.test/"]})]}),
        "refused": dumps({"DlcAddr": ["file:///etc/"], "Others": "{"}),
    }


def resume_seed(size, info, md5=MD5):
    return struct.pack("<I", size) + dumps({"md5": md5, "infoList": info}).encode()


def local_settings_seeds():
    env = {"languageType": 3, "gamePath": "/home/player/Games/Kestrune", "closeToHide": True,
           "downloadLimit": False, "downloadSpeed": 4096, "predlcLimit": True,
           "predlcSpeed": 1024, "automaticStart": False, "autoUpdate": True}
    log = {"firstInstall": False, "downloadSize": 123456789, "downloadSpeed": 4096,
           "downloadTime": 360, "downloadVersion": "1_0_6"}
    setting = {"GateKey": "KEY", "GateURLs": ["https://gate.test/"], "QaGate": 1,
               "DisableAutoEnterGame": True, "DlcURLs": "https://cdn.test/",
               "ActivityURL": 5, "RefreshInterval": 30.0, "UpdateInterval": "x",
               "TrackURL": "https://track.test/"}
    return {
        "env": b"\x00" + dumps(env).encode(),
        "env_odd_path": b"\x00" + b'{"gamePath": "/games/\xc3\xa9t\xc3\xa9", "languageType": 1}',
        "log": b"\x01" + dumps(log).encode(),
        "setting": b"\x02" + dumps(setting).encode(),
        "extra": b"\x03" + dumps({"install_package_type": "full"}).encode(),
    }


SKIN_TOKENS = [
    "<Window", "</Window>", "<Font", "<TextColor", "<Class", "<Control", "<Label", "<Button",
    "<Option", "<CheckBox", "<Progress", "<Box", "<VBox", "<HBox", "<TabBox", "<ScrollableBox",
    "<ListBox", "<ListContainerElement", "<Combo", "<RichEdit", "<WebView", "</VBox>", "</HBox>",
    "/>", ">", "=\"", "\"", "size", "caption", "translucent", "name", "class", "width", "height",
    "margin", "padding", "childmargin", "halign", "valign", "visible", "fadevisible", "enabled",
    "mouse", "keyboard", "cursor", "tooltiptext", "tooltiptextid", "dataid", "bkcolor",
    "bkimage", "normalimage", "hotimage", "pushedimage", "disabledimage", "fadehot",
    "bordersize", "bordercolor", "text", "textid", "font", "normaltextcolor", "hottextcolor",
    "pushedtextcolor", "disabledtextcolor", "align", "textpadding", "multiline", "endellipsis",
    "group", "selected", "selectednormalimage", "selectedhotimage", "selectedtextcolor", "min",
    "max", "value", "progressimage", "progresscolor", "horizontal", "selectedid", "layout",
    "vscrollunit", "hscrollunit", "vscrollbar", "dropboxheight", "dropboxattr", "number",
    "wantreturnmsg", "limittext", "url", "id", "bold", "italic", "underline", "default", "auto",
    "stretch", "true", "false", "left", "center", "right", "top", "vcenter", "bottom", "hand",
    "ibeam", "arrow", "#FF204060", "a.png", "../public/a.png", "file='a.png' fade='80' dest='1,2,6,7'",
    "-2147483648", "2147483647", "32767", "-32768", "0,0,0,0", "1,2,3,4", "<!DOCTYPE", "&amp;",
    "<![CDATA[",
]

SKIN_SAMPLE = """<Window size="320,200" caption="0,0,0,30" translucent="true">
  <Font id="0" name="DejaVu Sans" size="14" bold="true" default="true"/>
  <TextColor name="dark" value="#FF102030"/>
  <Class name="btn" value="width=&quot;40&quot; height=&quot;20&quot; normalimage=&quot;a.png&quot;"/>
  <VBox bkcolor="dark" padding="2,2,2,2" childmargin="-3">
    <HBox height="auto" childmargin="4">
      <Button class="btn" name="b1" text="Play" hotimage="file='a.png' fade='80' dest='1,1,7,7'"/>
      <Option group="g" selected="true" text="One" width="stretch"/>
      <Option group="g" text="Two" selectednormalimage="a.png" width="60"/>
      <CheckBox text="Check" width="auto" textpadding="2,0,2,0"/>
    </HBox>
    <Label text="A long text that wraps onto a second line" multiline="true" endellipsis="true" align="center vcenter"/>
    <Progress min="0" max="100" value="30" progresscolor="#FF00FF00" height="8" margin="4,2,4,2"/>
    <TabBox selectedid="1"><Control bkimage="a.png"/><Label text="tab"/></TabBox>
    <ListBox layout="horizontal" vscrollunit="5" height="30"><ListContainerElement width="20"/></ListBox>
    <Combo dropboxheight="80" width="100" height="20"/>
    <RichEdit number="true" limittext="5" text="123" height="20"/>
  </VBox>
</Window>
"""


def skin_seeds():
    seeds = {"sample": struct.pack("<HH", 20, 20) + SKIN_SAMPLE.encode()}
    for name in ["main/skin.xml", "setup/skin.xml", "setting/tab_page0.xml", "msgbox/skin.xml",
                 "predlc/popup_skin.xml"]:
        seeds[name.replace("/", "_")] = struct.pack("<HH", 100, 40) + (THEME / name).read_bytes()
    return seeds


def archive(entries, method):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
    return out.getvalue()


def archive_seeds():
    entries = [("resources/themes/default/global.xml", b"<Global/>"),
               ("resources/lang/en.ini", b"STRING_A = a\n" * 20), ("Empty.txt", b"")]
    return {
        "stored": struct.pack("<H", 4096) + archive(entries, zipfile.ZIP_STORED),
        "deflated": struct.pack("<H", 100) + archive(entries, zipfile.ZIP_DEFLATED),
    }


# The X11 target: the event, the record on the sender's window, the cap, the answer, then a
# window message to send.
def x11_seed(type_choice, format_choice, words, sender, record, cap, message):
    data = b"\x01"                                   # a ClientMessage
    data += struct.pack("<I", 0x12345) + bytes([type_choice])
    data += bytes([8, format_choice])
    data += b"".join(struct.pack("<Q", w) for w in words)
    data += bytes([sender, 1, 1]) + piece(record)     # a typed record of bytes
    data += struct.pack("<I", cap)[:3] + struct.pack("<i", 7)
    data += struct.pack("<IQQ", *message)
    return data


def x11_seeds():
    return {
        "window_message": x11_seed(0, 0, [2532, 0xFFFFFFFF, 1, 2, 0x80000000], 2, b"", 0,
                                   (2525, 1, 1 << 63)),
        "copy_data": x11_seed(1, 0, [0, 1, 0, 77, 0], 0, b"tray notice " * 10, 64,
                              (2026, 2, 1)),
        "copy_data_whole": x11_seed(1, 0, [0, 5, 6, 1, 0], 0, b"notice", 65536, (1, 0, 0)),
    }


def main_form_seed(messages):
    data = b""
    for choice, wparam, window in messages:
        data += bytes([choice, wparam, window])
    return data


def main():
    write_seeds("patch", patch_seeds())
    write_dict("patch", [b"BSDIFN40", offt(0), offt(1), offt(-1), offt((1 << 31) - 1),
                         offt(1 << 31), b"\x78\x9c", b"\xff\xff\xff\x7f"])

    write_seeds("version_map", {
        "list": version_map(MAP_ENTRIES),
        "flat": version_map(MAP_ENTRIES, version="1.0.3", flat=True),
        "empty_list": dumps({"version": "2.0.0", "list": None}),
        "with_comments": "// map\n{\"version\": \"1\", \"list\": {\"a\": {\"md5\": \"" + MD5
                         + "\", \"size\": 1.0}},}\n",
    })
    write_dict("version_map", MAP_TOKENS)

    write_seeds("patch_list", {
        "list": version_map(MAP_ENTRIES[:2], flat=True),
        "unsafe": dumps({"a.txt": {"md5": MD5, "size": 4}, "../x": {"md5": "y"}}),
        "odd": dumps({"a.txt": [1]}),
    })
    write_dict("patch_list", MAP_TOKENS)

    write_seeds("gate_reply", gate_seeds())
    write_dict("gate_reply", JSON_TOKENS + [
        '"DlcAddr"', '"Others"', '"PreDlcAddr"', '"CDN"', '"info"', '"KOREA_pc_addr"',
        '"PatchOption"', '"UseWebExtraParam"', '"DeleteLogTXT"', '"TransToGame"',
        '"ActivityAddr"', '"ForceUpdateLauncher"', '"https://"', '"http://"', '\\"'] + MAP_TOKENS)

    write_seeds("resume_info", {
        "parts": resume_seed(1000, [{"begin": 0, "end": 499, "index": 0},
                                    {"begin": 500, "end": 999, "index": 1}]),
        "all_received": resume_seed(10, [{"begin": 5, "end": 4, "index": 0}]),
        "outside": resume_seed(10, [{"begin": 0, "end": 10}]),
        "other_md5": resume_seed(10, [{"begin": 0, "end": 1}], md5=EMPTY_MD5),
    })
    write_dict("resume_info", JSON_TOKENS + ['"md5"', '"infoList"', '"begin"', '"end"',
                                             '"index"', f'"{MD5}"', "2147483647",
                                             "-2147483648"])

    write_seeds("language", {
        "en": (LANG / "en.ini").read_bytes()[:2000],
        "th": (LANG / "th.ini").read_bytes()[:2000],
        "odd": b"KEY_A = one\\ntwo\r\nKEY_B=\xff\xfe bad \xc0\xaf\n;KEY_C = skipped\nKEY;D = x\n"
               b"KEY_E = a = b\n\x1e KEY_F \x1f = tail \x00 after\n",
    })
    write_dict("language", ["=", ";", "\\n", "\\r", "\r\n", "\n", "\x00", "STRING_", "\xef\xbb\xbf",
                            "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", " ", "\t", "\x1e"])

    write_seeds("common_config", {
        "channel": b"\x0a" + (THEME / "common_config_CHANNEL_KR.json").read_bytes(),
        "common": b"\x00" + (THEME / "common_config.json").read_bytes(),
        "links": b"\x02" + dumps({
            "OverwriteStrings": [{"key": "STRING_A", "value": "b"}, 5],
            "Privacy": {"en": "https://privacy.test/", "ko": "javascript:alert(1)"},
            "Service": {"en": "http://user@host.test/"},
            "Forum": {"en": [{"name": "x", "NormalImage": "a.png", "HotImage": "b.png",
                              "url": "https://forum.test/ a"}, 3]},
            "FAQ": {"NormalImage": "f.png", "HotImage": "g.png",
                    "en": {"url": "https://faq.test/", "Tooltips": "FAQ"}},
        }).encode(),
    })
    write_dict("common_config", JSON_TOKENS + [
        '"OverwriteStrings"', '"key"', '"value"', '"Titles"', '"title_main"', '"title_sub"',
        '"Privacy"', '"Service"', '"Forum"', '"FAQ"', '"name"', '"NormalImage"', '"HotImage"',
        '"Tooltips"', '"url"', '"en"', '"ko"', '"https://"', '"http://"', "@", "file:"])

    write_seeds("local_settings", local_settings_seeds())
    write_dict("local_settings", JSON_TOKENS + [
        '"languageType"', '"gamePath"', '"closeToHide"', '"downloadLimit"', '"downloadSpeed"',
        '"predlcLimit"', '"predlcSpeed"', '"automaticStart"', '"autoUpdate"', '"firstInstall"',
        '"downloadSize"', '"downloadTime"', '"downloadVersion"', '"GateKey"', '"GateURLs"',
        '"QaGate"', '"DisableAutoEnterGame"', '"DlcURLs"', '"ActivityURL"', '"RefreshInterval"',
        '"UpdateInterval"', '"TrackURL"', '"install_package_type"', "\xc3\xa9", "\xff"])

    write_seeds("skin", skin_seeds())
    write_dict("skin", SKIN_TOKENS)

    write_seeds("resource_archive", archive_seeds())
    write_dict("resource_archive", [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x06\x06",
                                    b"PK\x06\x07", b"\x08\x00", b"\x00\x00", b"\xff\xff\xff\xff",
                                    b"resources/", b"global.xml", b"\\", b"./", b"//"])

    write_seeds("x11_bridge", x11_seeds())
    write_dict("x11_bridge", [struct.pack("<I", n) for n in (2525, 2526, 2532, 2026, 2028)]
               + [b"\xff\xff\xff\xff", b"\x00\x00\x00\x80", b"\x00\x00\x01\x00"])

    write_seeds("main_form", {
        "register_and_ping": main_form_seed([(1, 0, 1), (1, 0, 0), (5, 0, 2), (5, 0, 3)]),
        "show_and_queries": main_form_seed([(0, 1, 4), (0, 2, 4), (2, 0, 0), (3, 0, 0),
                                            (4, 0, 0)]),
        "forbidden": main_form_seed([(8, 0, 0), (7, 0, 0), (19, 0, 0), (20, 0, 1), (1, 0, 1)]),
        # wParam bit 2: sent through the X server as another process would.
        "through_server": main_form_seed([(1, 4, 1), (1, 4, 0), (0, 5, 4), (8, 4, 0), (7, 4, 0),
                                          (2, 4, 0), (5, 4, 3)]),
    })


if __name__ == "__main__":
    main()
