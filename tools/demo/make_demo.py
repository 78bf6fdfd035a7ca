#!/usr/bin/env python3
"""Makes a demo release of the game and a launcher folder that updates from it.

  make_demo.py --out DIR --bin BINDIR [--port N] [--installed none|old|new]
               [--map-form list|flat] [--patch-option N] [--activity-addr URL] [--fresh]
  make_demo.py --out DIR --publish-next

BINDIR holds the built "launcher.exe" and "ZORV.exe". The result in DIR:

  ca/                  the demo's certificate authority (ca.pem) and the host's certificate
  release/gate/        the gate replies: "get/urls" and "pre_download"
  release/cdn/         the content host: the game's newest version with "version_map.txt",
                       "patchs/<old version>/" with "patch_list.txt" and the patch files,
                       the launcher's files with "launcher_version_map.txt"
  release/next/        the host of the next version, offered for pre-download: the same
                       layout, with patches from the newest version
  nginx/nginx.conf     the server for all of it on https://127.0.0.1:N/
  launcher/            "launcher.exe", its "launcher_version_map.txt" and "save/setting.json"
                       (gate hosts), "save/EnvConfig.json" (the game folder, written once)
  game/                the game folder: empty, or the old or the newest version installed
  demo.json            the ports, URLs and folders above, for scripts and tests

The game has two released versions: the old one and the newest one, which changes four data
files (published as patches from the old version), adds one and keeps the rest. A first
install fetches the newest version whole; an installed old version is updated through the
patches. A third, next version is offered for pre-download while the newest one is installed:
it changes one data file (a patch) and adds a larger one. --publish-next then releases it:
the gate names its host as the content host and offers nothing more, so the next update takes
the pre-downloaded files. Without --fresh the launcher's saved state and the game folder of an
earlier run stay.

--fresh makes the launcher's next start a first run, as a player's first start is: the
launcher and game folders of earlier runs go, and so do the launcher's fonts, its value store
and an autostart entry of the demo's launcher in the desktop's folders (XDG_DATA_HOME and
XDG_CONFIG_HOME). No "save/EnvConfig.json" is written: the launcher makes it at its first
start with its defaults, its game folder "Kestrune Game" beside it, where an installed version
is put, or the folder the player picks in the install dialog.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile

OLD_VERSION = "10077_1_0"
NEW_VERSION = "10077_1_1"
NEXT_VERSION = "10077_1_2"
LAUNCHER_VERSION = "1.0.0"
MAKE_PATCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "make-patch",
                          "make_patch.py")
NGINX_TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "nginx.conf.in")


def noise(seed, size):
    return random.Random(seed).randbytes(size)


def changed(data, seed, spans):
    """A copy of data with a few short spans overwritten, as a new build of a file would."""
    out = bytearray(data)
    rng = random.Random(seed)
    for _ in range(spans):
        at = rng.randrange(0, len(out) - 64)
        out[at:at + 64] = rng.randbytes(64)
    return bytes(out)


def game_versions(game_binary):
    with open(game_binary, "rb") as f:
        zorv = f.read()
    world = noise(1, 2 << 20)
    assets = noise(2, 1 << 20)
    resources = noise(3, 256 << 10)
    settings = b"[game]\nchannel=KOREA\nquality=high\n"
    old = {
        "ZORV.exe": zorv,
        "ZORV_Data/world.pak": world,
        "ZORV_Data/assets.pak": assets,
        "ZORV_Data/Resources/unity_default_resources": resources,
        "ZORV_Data/settings.cfg": settings,
        "ZORV_Data/movies/intro.bin": noise(4, 300 << 10),
    }
    new = dict(old)
    new["ZORV_Data/world.pak"] = changed(world, 11, 40) + noise(12, 64 << 10)
    new["ZORV_Data/assets.pak"] = changed(assets, 13, 10)
    new["ZORV_Data/Resources/unity_default_resources"] = changed(resources, 14, 5)
    new["ZORV_Data/world2.pak"] = noise(15, 512 << 10)
    new["ZORV_Data/settings.cfg"] = settings + b"hdr=on\n"
    following = dict(new)
    following["ZORV_Data/world.pak"] = changed(new["ZORV_Data/world.pak"], 21, 30)
    following["ZORV_Data/world3.pak"] = noise(22, 3 << 20)
    return old, new, following


def entry(data):
    return {"md5": hashlib.md5(data).hexdigest(), "size": len(data)}


def map_text(version, entries, form):
    if form == "list":
        document = {"version": version, "list": entries}
    else:
        document = {"version": {"md5": version}}
        document.update(entries)
    return json.dumps(document, indent="\t", sort_keys=True, ensure_ascii=True) + "\n"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "w" if isinstance(data, str) else "wb"
    temporary = path + ".tmp"
    with open(temporary, mode) as f:
        f.write(data)
    os.replace(temporary, path)


def write_files(folder, files):
    for name, data in files.items():
        path = os.path.join(folder, name)
        write(path, data)
        if data[:4] == b"\x7fELF":
            os.chmod(path, 0o755)


def make_patch(old, new, target):
    with tempfile.TemporaryDirectory() as work:
        old_path, new_path = os.path.join(work, "old"), os.path.join(work, "new")
        write(old_path, old)
        write(new_path, new)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        subprocess.run([sys.executable, MAKE_PATCH, old_path, new_path, target], check=True)
    with open(target, "rb") as f:
        return f.read()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_authority(folder):
    """A CA for the demo and a certificate for 127.0.0.1 and localhost; kept between runs.

    The authority may only vouch for loopback names, and its key is deleted once the host's
    certificate is signed, so trusting it cannot let anyone else pose as another host."""
    if all(os.path.exists(os.path.join(folder, n)) for n in ("ca.pem", "host.pem", "host.key")):
        check = subprocess.run(["openssl", "x509", "-checkend", "86400", "-noout", "-in",
                                os.path.join(folder, "host.pem")], capture_output=True)
        if check.returncode == 0:
            return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder, mode=0o700)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    with open(os.path.join(folder, "host.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    steps = [
        ["openssl", "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
         "-subj", "/CN=KTN demo authority", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign",
         "-addext", "nameConstraints=critical,permitted;IP:127.0.0.1/255.255.255.255,"
                    "permitted;DNS:localhost"],
        ["openssl", "req", *ec, "-keyout", "host.key", "-out", "host.csr", "-subj",
         "/CN=127.0.0.1"],
        ["openssl", "x509", "-req", "-in", "host.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-set_serial", "1", "-out", "host.pem", "-days", "30", "-extfile", "host.ext"],
    ]
    for step in steps:
        subprocess.run(step, cwd=folder, check=True, capture_output=True)
    for name in ("ca.key", "host.csr", "host.ext"):
        os.remove(os.path.join(folder, name))
    os.chmod(os.path.join(folder, "host.key"), 0o600)


def make_release(host, previous_version, previous, current_version, current, form):
    """A content host with the current version and the patches from the previous one."""
    write_files(host, current)
    write(os.path.join(host, "version_map.txt"),
          map_text(current_version, {n: entry(d) for n, d in current.items()}, form))
    # Patches start from the installed version, so they live in that version's folder. The
    # launcher probes for "ZORV.exe.patch" there to learn the suffix, so it is always
    # published, but listed only when the file changed.
    patches = os.path.join(host, "patchs", previous_version)
    listed = {}
    for name, data in sorted(current.items()):
        if name not in previous:
            continue
        if previous[name] == data and name != "ZORV.exe":
            continue
        patch = make_patch(previous[name], data, os.path.join(patches, name + ".patch"))
        if previous[name] != data:
            listed[name] = entry(patch)
    write(os.path.join(patches, "patch_list.txt"), map_text(current_version, listed, form))


def make_launcher(launcher, hosts, launcher_binary):
    os.makedirs(os.path.join(launcher, "save"), exist_ok=True)
    target = os.path.join(launcher, "launcher.exe")
    shutil.copy2(launcher_binary, target + ".tmp")
    os.replace(target + ".tmp", target)
    for stale in ("tmp_launcher_version_map.txt", "launcher_version_map.txt"):
        if os.path.exists(os.path.join(launcher, stale)):
            os.remove(os.path.join(launcher, stale))
    subprocess.run([target, "make_version", LAUNCHER_VERSION], cwd=launcher, check=True)
    with open(os.path.join(launcher, "launcher_version_map.txt"), "rb") as f:
        launcher_map = json.load(f)
    for host in hosts:
        for name in launcher_map["list"]:
            published = os.path.join(host, name)
            os.makedirs(os.path.dirname(published), exist_ok=True)
            try:
                os.link(os.path.join(launcher, name), published)
            except OSError:
                shutil.copy2(os.path.join(launcher, name), published)
        shutil.copy2(os.path.join(launcher, "launcher_version_map.txt"),
                     os.path.join(host, "launcher_version_map.txt"))


def gate_replies(gate, content_url, next_url, patch_option, activity):
    """The main gate names the content host; the pre-download gate the next version's host,
    when there is one to offer."""
    others = {"DlcAddr": [content_url], "PatchOption": patch_option, "UseWebExtraParam": False,
              "DeleteLogTXT": False, "PreDlcCheck": True}
    if activity:
        others["ActivityAddr"] = activity
    write(os.path.join(gate, "get", "urls"),
          json.dumps({"DlcAddr": [content_url], "Others": json.dumps(others)}, indent=1) + "\n")
    offer = {"KOREA_pc_addr": [next_url]} if next_url else {}
    write(os.path.join(gate, "pre_download"), json.dumps({"info": json.dumps(offer)}) + "\n")


def publish_next(out):
    """Releases the next version: its host becomes the content host and nothing is offered."""
    with open(os.path.join(out, "demo.json")) as f:
        manifest = json.load(f)
    gate_replies(os.path.join(manifest["release"], "gate"), manifest["next"], None,
                 manifest["patch_option"], manifest["activity_addr"])
    return 0


def nginx_config(folder, port, root, ca):
    for sub in ("logs", "tmp"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    with open(NGINX_TEMPLATE) as f:
        text = f.read()
    fields = {
        "@USER@": "user root;" if os.geteuid() == 0 else "",
        "@PREFIX@": folder,
        "@PORT@": str(port),
        "@ROOT@": root,
        "@CERT@": os.path.join(ca, "host.pem"),
        "@KEY@": os.path.join(ca, "host.key"),
    }
    for key, value in fields.items():
        text = text.replace(key, value)
    write(os.path.join(folder, "nginx.conf"), text)


def desktop_folder(variable, fallback):
    """An XDG base folder as the launcher finds it: the variable when it is absolute, else
    the fallback below HOME."""
    value = os.environ.get(variable, "")
    if value.startswith("/"):
        return value
    home = os.environ.get("HOME", "")
    return os.path.join(home, fallback) if home.startswith("/") else None


def forget_desktop_state(launcher):
    """Removes what the demo's launcher left in the desktop's folders: its fonts, its value
    store, and its autostart entry when that starts this launcher (never another one's)."""
    data = desktop_folder("XDG_DATA_HOME", ".local/share")
    config = desktop_folder("XDG_CONFIG_HOME", ".config")
    if data:
        shutil.rmtree(os.path.join(data, "fonts", "ktn-launcher"), ignore_errors=True)
    if config:
        shutil.rmtree(os.path.join(config, "ktn-launcher"), ignore_errors=True)
        entry = os.path.join(config, "autostart", "KTNLauncher.desktop")
        try:
            with open(entry, encoding="utf-8", errors="replace") as f:
                ours = os.path.join(launcher, "launcher.exe") in f.read()
        except OSError:
            ours = False
        if ours:
            os.remove(entry)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--bin")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--installed", choices=["none", "old", "new"], default="none")
    # Game servers publish the flat form, whose "version" entry the launcher reads as the
    # target version.
    parser.add_argument("--map-form", choices=["list", "flat"], default="flat")
    parser.add_argument("--patch-option", type=int, default=2)
    # The activity page the gate names for the main window's web view.
    parser.add_argument("--activity-addr", default="")
    parser.add_argument("--fresh", action="store_true")
    parser.add_argument("--publish-next", action="store_true")
    args = parser.parse_args(argv[1:])

    out = os.path.abspath(args.out)
    if args.publish_next:
        return publish_next(out)
    if not args.bin:
        parser.error("--bin is required")
    binaries = os.path.abspath(args.bin)
    for name in ("launcher.exe", "ZORV.exe"):
        if not os.access(os.path.join(binaries, name), os.X_OK):
            sys.stderr.write("make_demo: %s not found in %s (build first)\n" % (name, binaries))
            return 1
    if args.fresh:
        for sub in ("launcher", "game"):
            shutil.rmtree(os.path.join(out, sub), ignore_errors=True)
        forget_desktop_state(os.path.realpath(os.path.join(out, "launcher")))
    release = os.path.join(out, "release")
    shutil.rmtree(release, ignore_errors=True)
    port = args.port or free_port()
    base = "https://127.0.0.1:%d/" % port
    cdn_url, next_url, gate_url = base + "cdn/", base + "next/", base + "gate/"
    ca, launcher, game = (os.path.join(out, n) for n in ("ca", "launcher", "game"))
    cdn, following_host = os.path.join(release, "cdn"), os.path.join(release, "next")

    make_authority(ca)
    old, new, following = game_versions(os.path.join(binaries, "ZORV.exe"))
    make_release(cdn, OLD_VERSION, old, NEW_VERSION, new, args.map_form)
    make_release(following_host, NEW_VERSION, new, NEXT_VERSION, following, args.map_form)
    make_launcher(launcher, [cdn, following_host], os.path.join(binaries, "launcher.exe"))
    gate_replies(os.path.join(release, "gate"), cdn_url, next_url, args.patch_option,
                 args.activity_addr)
    nginx_config(os.path.join(out, "nginx"), port, release, ca)

    # "setting.json" is the deployer's file and follows the port of this run.
    write(os.path.join(launcher, "save", "setting.json"),
          json.dumps({"GateURLs": [gate_url]}, indent="\t") + "\n")
    env_config = os.path.join(launcher, "save", "EnvConfig.json")
    stored = None
    try:
        with open(env_config, "rb") as f:
            stored = json.load(f).get("gamePath")
    except (OSError, ValueError, AttributeError):
        pass
    if isinstance(stored, str) and stored:
        # The game folder the launcher keeps from earlier runs, wherever the player put it.
        game = stored
    elif args.fresh:
        # The first run's own choice: "Kestrune Game" beside the launcher, as it finds itself.
        game = os.path.join(os.path.realpath(launcher), "Kestrune Game")
    else:
        write(env_config, json.dumps({"gamePath": game}, indent="\t") + "\n")
    installed = {"old": (OLD_VERSION, old), "new": (NEW_VERSION, new)}.get(args.installed)
    if not args.fresh or installed:
        os.makedirs(game, exist_ok=True)
    if installed and not os.listdir(game):
        version, files = installed
        write_files(game, files)
        if version == OLD_VERSION:
            write(os.path.join(game, "ZORV_Data/Resources/unity default resources"),
                  files["ZORV_Data/Resources/unity_default_resources"])
        write(os.path.join(game, "version_map.txt"),
              map_text(version, {n: entry(d) for n, d in files.items()}, args.map_form))

    manifest = {
        "port": port, "gate": gate_url, "cdn": cdn_url, "next": next_url,
        "ca": os.path.join(ca, "ca.pem"),
        "nginx_prefix": os.path.join(out, "nginx"),
        "nginx_conf": os.path.join(out, "nginx", "nginx.conf"),
        "release": release, "launcher": launcher, "game": game,
        "old_version": OLD_VERSION, "new_version": NEW_VERSION, "next_version": NEXT_VERSION,
        "patch_option": args.patch_option, "activity_addr": args.activity_addr,
    }
    write(os.path.join(out, "demo.json"), json.dumps(manifest, indent="\t") + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
