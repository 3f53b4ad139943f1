#!/usr/bin/env python3
"""Makes the FAT12, FAT16 and FAT32 test images in this folder with Debian's
mkfs.fat (dosfstools) and mtools, and their truth files.

Each image is formatted, filled with mmd/mcopy from a tree made here (long
names in several entries, non-ASCII and astral-plane names, a name that fills
its long-name entries exactly, an empty file, a file over many clusters, a
fragmented file beside a deleted one, a directory over several clusters,
nested folders), then copied back out with `mcopy -s` and compared with the
tree. Kept gzip-compressed (`<name>.img.gz`, mostly zeros); the truth
(`<name>.json`) gives the FAT type, cluster size and count, the free clusters
mtools counts, and every file's path, size and SHA-256.

Run from anywhere:  python3 tests/fs/data/make_fat_images.py
Needs: dosfstools, mtools (apt-get install dosfstools mtools).
"""

import gzip
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

IMAGES = [
    # name, mkfs.fat arguments, size in KiB, extra root files
    ("fat12_mkfs", ["-F", "12", "-S", "512", "-s", "4", "-n", "VYN FAT12"], 768, 0),
    ("fat16_mkfs", ["-F", "16", "-S", "512", "-s", "2", "-n", "VYN FAT16"], 8192, 0),
    ("fat32_mkfs", ["-F", "32", "-S", "512", "-s", "1", "-n", "VYN FAT32"], 34816, 40),
]

ENV = dict(os.environ, LC_ALL="C.UTF-8", MTOOLS_SKIP_CHECK="1")


def content(path, size):
    """Reproducible bytes for a file: numbered lines naming its path (every
    cluster differs, and the images compress well)."""
    out = bytearray()
    n = 0
    while len(out) < size:
        out += f"{path} line {n:06d}\n".encode()
        n += 1
    return bytes(out[:size])


def run(*args):
    subprocess.run(args, check=True, env=ENV, stdout=subprocess.DEVNULL)


def put(img, tree, path, size):
    """Writes one file of `size` bytes to the image at `path` (and the tree)."""
    local = os.path.join(tree, path.lstrip("/"))
    os.makedirs(os.path.dirname(local), exist_ok=True)
    with open(local, "wb") as f:
        f.write(content(path, size))
    os.utime(local, (315532800, 315532800))
    run("mcopy", "-m", "-i", img, local, "::" + path)


def mkdir(img, tree, path):
    os.makedirs(os.path.join(tree, path.lstrip("/")), exist_ok=True)
    run("mmd", "-i", img, "::" + path)


def fill(img, tree, cluster, extra_root):
    put(img, tree, "/README.TXT", 300)
    put(img, tree, "/hello.txt", 40)
    put(img, tree, "/Mixed Case Name.Markdown", 1234)
    put(img, tree, "/Ünïcödé 日本語 файл.txt", 777)
    put(img, tree, "/emoji XX smile.bin", 99)  # XX: the two UTF-16 units of an emoji, patched in later
    put(img, tree, "/thirteen_char", 13)                # fills one long-name entry exactly
    put(img, tree, "/twenty-six characters.abc", 26)   # fills two
    put(img, tree, "/empty.dat", 0)
    mkdir(img, tree, "/big")
    put(img, tree, "/big/large file.bin", 60 * cluster + 123)
    # A deleted file leaves a hole the next file's first clusters fill.
    mkdir(img, tree, "/frag")
    put(img, tree, "/frag/a1.bin", 3 * cluster)
    put(img, tree, "/frag/a2.bin", 3 * cluster)
    put(img, tree, "/frag/a3.bin", 3 * cluster)
    run("mdel", "-i", img, "::/frag/a2.bin")
    os.remove(os.path.join(tree, "frag/a2.bin"))
    put(img, tree, "/frag/fragmented.bin", 7 * cluster + 5)
    # Enough long names to spread the directory over several clusters.
    mkdir(img, tree, "/many")
    for i in range(48):
        put(img, tree, f"/many/file number {i:02d} with a long name.txt", 10 + i)
    path = ""
    for d in "abcdefgh":
        path += "/" + d
        mkdir(img, tree, path)
    put(img, tree, path + "/deep.txt", 64)
    for i in range(extra_root):
        put(img, tree, f"/root file {i:02d}.txt", 5 + i)


def walk(tree):
    files, dirs = [], []
    for root, dnames, fnames in os.walk(tree):
        for d in dnames:
            dirs.append("/" + os.path.relpath(os.path.join(root, d), tree))
        for f in fnames:
            local = os.path.join(root, f)
            with open(local, "rb") as fh:
                data = fh.read()
            files.append({"path": "/" + os.path.relpath(local, tree), "size": len(data),
                          "sha256": hashlib.sha256(data).hexdigest()})
    return sorted(files, key=lambda f: f["path"]), sorted(dirs)


def boot_facts(img):
    with open(img, "rb") as f:
        b = f.read(512)
    le = lambda o, n: int.from_bytes(b[o:o + n], "little")
    bps, spc, res, fats, root = le(11, 2), b[13], le(14, 2), b[16], le(17, 2)
    total = le(19, 2) or le(32, 4)
    fatsz = le(22, 2) or le(36, 4)
    meta = res + fats * fatsz + (root * 32 + bps - 1) // bps
    clusters = (total - meta) // spc
    return {"bytesPerSector": bps, "sectorsPerCluster": spc, "clusterBytes": bps * spc, "clusters": clusters,
            "fatType": "FAT32" if le(22, 2) == 0 else ("FAT12" if clusters <= 0xFF5 else "FAT16")}


def main():
    for tool in ("mkfs.fat", "mcopy", "mmd", "mdel", "mdir"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            sys.exit(f"{tool} missing: apt-get install dosfstools mtools")
    mkfs = shutil.which("mkfs.fat") or "/usr/sbin/mkfs.fat"
    for name, args, kib, extra_root in IMAGES:
        with tempfile.TemporaryDirectory() as tmp:
            img = os.path.join(tmp, name + ".img")
            tree = os.path.join(tmp, "tree")
            os.makedirs(tree)
            run(mkfs, "-C", "-i", "56594E31", "--invariant", *args, img, str(kib))
            facts = boot_facts(img)
            fill(img, tree, facts["clusterBytes"], extra_root)
            subprocess.run(["fsck.fat", "-n", img], check=True, env=ENV, stdout=subprocess.DEVNULL)
            # What mtools reads back must be the tree.
            back = os.path.join(tmp, "back")
            os.makedirs(back)
            run("mcopy", "-s", "-n", "-i", img, "::/*", back)
            files, dirs = walk(tree)
            if walk(back) != (files, dirs):
                sys.exit(f"{name}: mcopy -s gives another tree")
            # mtools cannot write characters beyond U+FFFF: the emoji's surrogate
            # pair goes into the long name in place of "XX".
            with open(img, "r+b") as f:
                data = bytearray(f.read())
                at = data.find(" XX s".encode("utf-16-le"))
                if at < 0 or data.find(" XX s".encode("utf-16-le"), at + 1) >= 0:
                    sys.exit(f"{name}: the emoji's long name is not where it was expected")
                data[at + 2:at + 6] = "😀".encode("utf-16-le")
                f.seek(0)
                f.write(data)
            os.rename(os.path.join(tree, "emoji XX smile.bin"), os.path.join(tree, "emoji 😀 smile.bin"))
            files, dirs = walk(tree)
            listing = subprocess.run(["mdir", "-i", img, "::/"], check=True, env=ENV, capture_output=True,
                                     text=True).stdout
            free = int(re.search(r"([\d ]+) bytes free", listing).group(1).replace(" ", ""))
            truth = {"image": name + ".img.gz", "imageBytes": kib * 1024,
                     "mkfs": "mkfs.fat " + " ".join(args) + f" (-C, {kib} KiB)",
                     **facts, "freeClusters": free // facts["clusterBytes"],
                     "fileCount": len(files), "totalSize": sum(f["size"] for f in files),
                     "directories": dirs, "files": files}
            with open(img, "rb") as f, open(os.path.join(HERE, name + ".img.gz"), "wb") as raw:
                with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as out:
                    out.write(f.read())
            with open(os.path.join(HERE, name + ".json"), "w", encoding="utf-8") as out:
                json.dump(truth, out, indent=1, ensure_ascii=False)
                out.write("\n")
            print(f"{name}: {facts['fatType']}, {facts['clusters']} clusters of {facts['clusterBytes']}, "
                  f"{len(files)} files, {free} bytes free")


if __name__ == "__main__":
    main()
