#!/usr/bin/env python3
"""Peak resident memory of the whole report for hostile pages, by hand.

Serves each page from a loopback server (generated as it is sent, so the
server stays small), runs `build/vextor URL [switches]` with "q" on its
standard input, and reads the program's peak resident size from wait4. The
bound is 3 x the page's size + 32 MiB; the time is shown beside it, so that
growth that is not linear shows when the size is doubled.

    bench/report_memory.py [size in MiB, default 50] [case ...]

Cases: nested (nested <a> elements), head (a <head> section over the whole
page, with -s), head-full (the same without -s, output thrown away), lt
(only "<", twice the size), comment, attribute, cdata, pi, text, utf8 (two-byte
letters), koi8 (decoded through iconv), chunked (a head page
sent chunked), close (the same page up to the close).
"""
import os
import socket
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VEXTOR = os.path.join(ROOT, "build", "vextor")
MIB = 1024 * 1024
BLOCK = 1 << 20


def repeated(unit, size):
    """Blocks of `unit` repeated, `size` bytes in all."""
    block = (unit * (BLOCK // len(unit) + 1))[:BLOCK]
    sent = 0
    while sent < size:
        part = block[: min(BLOCK, size - sent)]
        sent += len(part)
        yield part


def framed(pieces, size):
    """(head, pieces) with a Content-Length."""
    return b"Content-Length: %d\r\n" % size, pieces


def page(name, size):
    """The header line(s) that frame the body, the body's pieces, switches."""
    meta = b'<meta name="k" content="v"/>\r\n'
    if name == "nested":
        return framed(repeated(b"<a>", size), size), []
    if name in ("head", "head-full"):
        inner = size - 13
        body = [b"<head>"] + list(repeated(meta, inner)) + [b"</head>"]
        return framed(iter(body), size), (["-s"] if name == "head" else [])
    if name == "lt":
        return framed(repeated(b"<", 2 * size), 2 * size), []
    if name == "comment":
        return framed(iter([b"<r><!--"] + list(repeated(b"c", size - 13)) + [b"--></r>"]), size), []
    if name == "attribute":
        return framed(iter([b'<r a="'] + list(repeated(b"v", size - 10)) + [b'"/>\r\n']), size), []
    if name == "cdata":
        return framed(iter([b"<r><![CDATA["] + list(repeated(b"d", size - 19)) + [b"]]></r>"]), size), []
    if name == "pi":
        return framed(iter([b"<r><?p "] + list(repeated(b"i", size - 13)) + [b"?></r>"]), size), []
    if name == "text":
        return framed(iter([b"<r>"] + list(repeated(b"t", size - 7)) + [b"</r>"]), size), []
    if name in ("utf8", "koi8"):
        # Two-byte letters in UTF-8; the same count of one-byte ones in KOI8-R.
        charset = b"utf-8" if name == "utf8" else b"koi8-r"
        letter = "\u0436".encode("utf-8") if name == "utf8" else b"\xd6"
        body = [b"<head><t>"] + list(repeated(letter, size - 20)) + [b"</t></head>"]
        return (b"X-Charset: " + charset + b"\r\nContent-Length: %d\r\n" % sum(map(len, body)), iter(body)), []
    if name == "chunked":
        body = [b"<head>"] + list(repeated(meta, size - 13)) + [b"</head>"]
        chunks = (b"%x\r\n%s\r\n" % (len(p), p) for p in body)
        return (b"Transfer-Encoding: chunked\r\n", iter(list(chunks) + [b"0\r\n\r\n"])), ["-s"]
    if name == "close":
        body = [b"<head>"] + list(repeated(meta, size - 13)) + [b"</head>"]
        return (b"Connection: close\r\n", iter(body)), ["-s"]
    raise SystemExit("unknown case " + name)


def serve(listener, framing, pieces):
    conn, _ = listener.accept()
    with conn:
        request = b""
        while b"\r\n\r\n" not in request:
            data = conn.recv(4096)
            if not data:
                return
            request += data
        try:
            charset = b""
            if framing.startswith(b"X-Charset: "):
                line, framing = framing.split(b"\r\n", 1)
                charset = b"; charset=" + line[len(b"X-Charset: "):]
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html" + charset + b"\r\n" + framing + b"\r\n")
            for piece in pieces:
                conn.sendall(piece)
        except OSError:
            pass


def measure(name, size):
    (framing, pieces), switches = page(name, size)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    server = threading.Thread(target=serve, args=(listener, framing, pieces))
    server.start()
    url = "http://127.0.0.1:%d/" % port
    start = time.monotonic()
    child = subprocess.Popen([VEXTOR, url, "-v"] + switches, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    child.stdin.write(b"q\n")
    child.stdin.close()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    elapsed = time.monotonic() - start
    server.join()
    listener.close()
    body = 2 * size if name == "lt" else size
    bound = 3 * body + 32 * MIB
    peak = usage.ru_maxrss * 1024
    print("%-10s %6.1f MiB page  peak %7.1f MiB  bound %7.1f MiB  %s  %.2f s  exit %d"
          % (name, body / MIB, peak / MIB, bound / MIB, "ok  " if peak <= bound else "OVER", elapsed,
             child.returncode), flush=True)


def main():
    size = int(float(sys.argv[1]) * MIB) if len(sys.argv) > 1 else 50 * MIB
    names = sys.argv[2:] or ["nested", "head", "lt"]
    if not os.access(VEXTOR, os.X_OK):
        raise SystemExit("bench: %s not found; run scripts/build first" % VEXTOR)
    for name in names:
        measure(name, size)


if __name__ == "__main__":
    main()
