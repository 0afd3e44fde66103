#!/usr/bin/python3
"""A scripted IMAP server on 127.0.0.1 for tests: a Gmail-like server (X-GM-EXT-1,
labels as folders) and servers that break the rules in chosen ways.

Usage: scripted_imap.py CONFIG.json

The configuration is read again for every command, so a test may change the
folder list or a behaviour between two commands. Keys (all optional):

  cert, key        PEM files; with "tls" true the server speaks TLS from the
                   first byte
  port_file        where the chosen port is written once the server listens
  log              every command received is appended as one line (without
                   its tag); "CONNECT" starts each connection
  greeting         "ok" (default) or "never" (accept and stay silent)
  capabilities     the capability list (one text)
  login            "ok" (default) or "refuse"
  namespace        the text after "* NAMESPACE "; absent: no NAMESPACE answer
  list             lines after "* LIST " in answer order
  status           {mailbox as sent: "MESSAGES 1 UIDNEXT 2 ..."}
  no_on            {command: text}: answer the command with NO and the text
  drop_on          {command: n}: close the connection when the command
                   arrives, the first n times (counted across connections)
  select           {mailbox as sent: "UIDVALIDITY 7 UIDNEXT 12 EXISTS 3"}

The server ends on SIGTERM, or when its parent dies.
"""

import asyncio
import ctypes
import json
import os
import signal
import ssl
import sys

CONFIG_PATH = sys.argv[1]
DROPS_DONE = {}


def config():
    with open(CONFIG_PATH, "r", encoding="utf-8") as f:
        return json.load(f)


def log(cfg, line):
    path = cfg.get("log")
    if path:
        with open(path, "a", encoding="utf-8", errors="replace") as f:
            f.write(line + "\n")


class Closed(Exception):
    pass


async def read_command(reader, writer):
    """One command line with its literals, as text (CRLF removed)."""
    parts = []
    while True:
        line = await reader.readline()
        if not line:
            raise Closed()
        line = line.rstrip(b"\r\n")
        if line.endswith(b"}") and b"{" in line:
            start = line.rindex(b"{")
            spec = line[start + 1:-1]
            plus = spec.endswith(b"+")
            if plus:
                spec = spec[:-1]
            if spec.isdigit():
                if not plus:
                    writer.write(b"+ go ahead\r\n")
                    await writer.drain()
                data = await reader.readexactly(int(spec))
                parts.append(line[:start] + b'"' + data + b'"')
                continue
        parts.append(line)
        return b"".join(parts).decode("utf-8", "replace")


async def send(writer, text):
    writer.write(text.encode("utf-8") + b"\r\n")
    await writer.drain()


async def serve(reader, writer):
    cfg = config()
    state = {}
    log(cfg, "CONNECT")
    try:
        if cfg.get("greeting", "ok") == "never":
            await reader.read()
            return
        caps = cfg.get("capabilities", "IMAP4rev1 NAMESPACE ID IDLE ENABLE AUTH=PLAIN SASL-IR")
        await send(writer, "* OK [CAPABILITY " + caps + "] scripted server ready")
        while True:
            line = await read_command(reader, writer)
            cfg = config()
            tag, _, rest = line.partition(" ")
            name, _, args = rest.partition(" ")
            name = name.upper()
            if name == "UID":
                sub, _, args = args.partition(" ")
                name = "UID " + sub.upper()
            shown = rest if name not in ("LOGIN", "AUTHENTICATE") else name
            log(cfg, shown)
            drops = cfg.get("drop_on", {})
            if name in drops and DROPS_DONE.get(name, 0) < drops[name]:
                DROPS_DONE[name] = DROPS_DONE.get(name, 0) + 1
                return
            no = cfg.get("no_on", {})
            if name in no:
                await send(writer, tag + " NO " + no[name])
                continue
            cfg["_state"] = state
            if not await answer(cfg, writer, reader, tag, name, args, caps):
                return
    except (Closed, ConnectionError, asyncio.IncompleteReadError, ssl.SSLError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


def mailbox_arg(args):
    args = args.strip()
    if args.startswith('"'):
        out, i = [], 1
        while i < len(args) and args[i] != '"':
            if args[i] == "\\" and i + 1 < len(args):
                i += 1
            out.append(args[i])
            i += 1
        return "".join(out), args[i + 1:].strip()
    name, _, tail = args.partition(" ")
    return name, tail.strip()


def quoted(name):
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'


async def answer(cfg, writer, reader, tag, name, args, caps):
    ok = tag + " OK " + name + " completed"
    if name == "CAPABILITY":
        await send(writer, "* CAPABILITY " + caps)
    elif name in ("LOGIN", "AUTHENTICATE"):
        if cfg.get("login", "ok") != "ok":
            await send(writer, tag + " NO [AUTHENTICATIONFAILED] Invalid credentials")
            return True
        await send(writer, tag + " OK [CAPABILITY " + caps + "] logged in")
        return True
    elif name == "ID":
        await send(writer, '* ID ("name" "scripted")')
    elif name == "ENABLE":
        wanted = [w for w in args.split() if w.upper() in caps.upper().split()]
        if wanted:
            await send(writer, "* ENABLED " + " ".join(wanted))
    elif name == "NAMESPACE":
        if "namespace" in cfg:
            await send(writer, "* NAMESPACE " + cfg["namespace"])
    elif name in ("LIST", "XLIST"):
        for entry in cfg.get("list", []):
            await send(writer, "* LIST " + entry)
    elif name == "STATUS":
        mailbox, _ = mailbox_arg(args)
        items = cfg.get("status", {}).get(mailbox, "MESSAGES 0 UIDNEXT 1 UIDVALIDITY 1 UNSEEN 0")
        await send(writer, "* STATUS " + quoted(mailbox) + " (" + items + ")")
    elif name in ("SELECT", "EXAMINE"):
        mailbox, _ = mailbox_arg(args)
        facts = cfg.get("select", {}).get(mailbox, "UIDVALIDITY 1 UIDNEXT 1 EXISTS 0").split()
        values = dict(zip(facts[0::2], facts[1::2]))
        await send(writer, "* " + values.get("EXISTS", "0") + " EXISTS")
        await send(writer, "* OK [UIDVALIDITY " + values.get("UIDVALIDITY", "1") + "] ok")
        await send(writer, "* OK [UIDNEXT " + values.get("UIDNEXT", "1") + "] ok")
        cfg["_state"]["selected"] = mailbox
        mode = "READ-ONLY" if name == "EXAMINE" else "READ-WRITE"
        await send(writer, tag + " OK [" + mode + "] " + name + " completed")
        return True
    elif name == "UID SEARCH":
        selected = cfg["_state"].get("selected", "")
        uids = cfg.get("search", {}).get(selected, "")
        await send(writer, "* SEARCH" + (" " + uids if uids else ""))
    elif name == "UID FETCH":
        # Header fetches and flag fetches get their own scripted answers,
        # sent as raw bytes (one byte per character).
        selected = cfg["_state"].get("selected", "")
        table = "headers" if ("ENVELOPE" in args or "RFC822.SIZE" in args) else "flag_fetch"
        for line in cfg.get(table, {}).get(selected, []):
            writer.write(line.encode("latin-1") + b"\r\n")
        await writer.drain()
    elif name == "IDLE":
        await send(writer, "+ idling")
        line = await reader.readline()
        if not line:
            return False
    elif name == "LOGOUT":
        await send(writer, "* BYE logging out")
        await send(writer, ok)
        return False
    await send(writer, ok)
    return True


async def main():
    # End with the test binary that started us.
    try:
        ctypes.CDLL(None).prctl(1, signal.SIGTERM)
    except Exception:
        pass
    cfg = config()
    context = None
    if cfg.get("tls", True):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cfg["cert"], cfg["key"])
    server = await asyncio.start_server(serve, "127.0.0.1", 0, ssl=context)
    port = server.sockets[0].getsockname()[1]
    tmp = cfg["port_file"] + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, cfg["port_file"])
    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
    async with server:
        await stop


asyncio.run(main())
