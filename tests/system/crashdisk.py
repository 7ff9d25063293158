# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
"""A disk that loses at a power cut what a real disk may lose.

The guest's block device is served by a small NBD server of our own on a Unix socket (the
emulator is its only client; no network traffic). The server keeps the image in memory and logs
every write and every flush, in the order it handled them. It handles one request at a time, so a
flush it answered covers every write it received before it.

At a cut, a real disk holds every write before the last completed flush, and of the writes after
it any subset of their sectors (its cache may keep some, lose others, and write them back in
another order). crash_states() gives such disks: none of the later writes, all of them, and
random subsets of their sectors.

stall_at_first_write() makes the disk stop answering from its first write on, as a disk that
hangs does: every request from then on is read and never answered.
"""

import os
import socket
import struct
import threading

NBDMAGIC = 0x4E42444D41474943
IHAVEOPT = 0x49484156454F5054
REPLY_MAGIC = 0x3E889045565A9
REQUEST_MAGIC = 0x25609513
SIMPLE_REPLY_MAGIC = 0x67446698

FLAG_FIXED_NEWSTYLE = 1 << 0
FLAG_NO_ZEROES = 1 << 1
TX_HAS_FLAGS = 1 << 0
TX_SEND_FLUSH = 1 << 2

OPT_EXPORT_NAME, OPT_ABORT, OPT_INFO, OPT_GO = 1, 2, 6, 7
REP_ACK, REP_INFO = 1, 3
REP_ERR_UNSUP = (1 << 31) | 1
INFO_EXPORT = 0

CMD_READ, CMD_WRITE, CMD_DISC, CMD_FLUSH = 0, 1, 2, 3
EINVAL = 22
SECTOR = 512


class ProtocolError(Exception):
    pass


def _recv(conn, n):
    data = bytearray()
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ProtocolError("the client went away")
        data.extend(chunk)
    return bytes(data)


class Disk:
    """Serves image (bytes) on a Unix socket at path, for one emulator at a time."""

    def __init__(self, path, image):
        self.path = path
        self.base = bytes(image)
        self.image = bytearray(image)
        self.log = []  # ("write", offset, data) and ("flush",), in the order handled
        self.lock = threading.Lock()
        self._stalled = threading.Event()
        self._stall_on_write = False
        self._cut_at = None  # the number of writes after which the disk answers nothing
        self._closed = False
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(1)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def url(self):
        return f"nbd:unix:{self.path}"

    def stall_at_first_write(self):
        """From the first write on, the disk answers nothing (reads before it are served)."""
        self._stall_on_write = True

    def cut_after_writes(self, count):
        """The power goes after the disk took `count` more writes: it answers nothing from then on
        (the last of them reached its cache, the requests after it never reached the disk)."""
        with self.lock:
            self._cut_at = sum(1 for e in self.log if e[0] == "write") + count

    def stalled(self):
        return self._stalled.is_set()

    def wait_stalled(self, timeout):
        return self._stalled.wait(timeout)

    def close(self):
        self._closed = True
        self._stalled.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(5)
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # -- the protocol (fixed newstyle handshake, simple replies) ------------------------------
    def _serve(self):
        while not self._closed:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                try:
                    if self._handshake(conn):
                        self._transmission(conn)
                except (ProtocolError, OSError):
                    pass

    def _option_reply(self, conn, option, kind, data=b""):
        conn.sendall(struct.pack(">QIII", REPLY_MAGIC, option, kind, len(data)) + data)

    def _export_info(self):
        return struct.pack(">HQH", INFO_EXPORT, len(self.image), TX_HAS_FLAGS | TX_SEND_FLUSH)

    def _handshake(self, conn):
        conn.sendall(struct.pack(">QQH", NBDMAGIC, IHAVEOPT, FLAG_FIXED_NEWSTYLE | FLAG_NO_ZEROES))
        (client_flags,) = struct.unpack(">I", _recv(conn, 4))
        while True:
            magic, option, length = struct.unpack(">QII", _recv(conn, 16))
            if magic != IHAVEOPT or length > 4096:
                raise ProtocolError("bad option header")
            _recv(conn, length)  # the export's name and the information asked: there is one export
            if option == OPT_EXPORT_NAME:
                conn.sendall(struct.pack(">QH", len(self.image), TX_HAS_FLAGS | TX_SEND_FLUSH) +
                             (b"" if client_flags & FLAG_NO_ZEROES else b"\0" * 124))
                return True
            if option in (OPT_INFO, OPT_GO):
                self._option_reply(conn, option, REP_INFO, self._export_info())
                self._option_reply(conn, option, REP_ACK)
                if option == OPT_GO:
                    return True
            elif option == OPT_ABORT:
                self._option_reply(conn, option, REP_ACK)
                return False
            else:
                self._option_reply(conn, option, REP_ERR_UNSUP)

    def _transmission(self, conn):
        while True:
            magic, _flags, kind, handle, offset, length = struct.unpack(">IHHQQI", _recv(conn, 28))
            if magic != REQUEST_MAGIC:
                raise ProtocolError("bad request magic")
            data = _recv(conn, length) if kind == CMD_WRITE else b""
            if kind == CMD_WRITE and self._stall_on_write:
                self._stalled.set()
            if self._stalled.is_set():
                continue  # a hung disk takes the request and never answers it
            if kind == CMD_DISC:
                return
            error, payload = 0, b""
            in_range = offset + length <= len(self.image)
            with self.lock:
                if kind == CMD_READ and in_range:
                    payload = bytes(self.image[offset:offset + length])
                elif kind == CMD_WRITE and in_range:
                    self.image[offset:offset + length] = data
                    self.log.append(("write", offset, data))
                    if self._cut_at is not None and sum(1 for e in self.log if e[0] == "write") >= self._cut_at:
                        self._stalled.set()
                        continue
                elif kind == CMD_FLUSH:
                    self.log.append(("flush",))
                else:
                    error = EINVAL
            conn.sendall(struct.pack(">IIQ", SIMPLE_REPLY_MAGIC, error, handle) + payload)

    # -- what a cut leaves ----------------------------------------------------------------------
    def split(self):
        """The writes up to the last flush (which every state keeps) and those after it."""
        with self.lock:
            log = list(self.log)
        last = max((i for i, e in enumerate(log) if e[0] == "flush"), default=-1)
        return ([e for e in log[:last + 1] if e[0] == "write"], [e for e in log[last + 1:] if e[0] == "write"])

    def crash_states(self, rng, subsets):
        """[(name, image bytes)]: the disk after a cut with none of the unflushed writes, with all
        of them, and with `subsets` random subsets of their sectors (applied in the order written).
        A state that equals one already given is left out."""
        durable, pending = self.split()
        kept = bytearray(self.base)
        for _, offset, data in durable:
            kept[offset:offset + len(data)] = data
        # A disk keeps whole sectors only: of a write it did not flush, any of its sectors may be
        # there and any not. The random subsets are taken sector by sector.
        sectors = [(offset + i, data[i:i + SECTOR]) for _, offset, data in pending
                   for i in range(0, len(data), SECTOR)]
        pending = [("write", offset, data) for offset, data in sectors]
        choices = [("none", [False] * len(pending)), ("all", [True] * len(pending))]
        for k in range(subsets):
            choices.append((f"subset {k + 1}", [rng.random() < 0.5 for _ in pending]))
        states, seen = [], set()
        for name, mask in choices:
            key = tuple(mask)
            if key in seen:
                continue
            seen.add(key)
            image = bytearray(kept)
            for (_, offset, data), take in zip(pending, mask):
                if take:
                    image[offset:offset + len(data)] = data
            count = sum(mask)
            states.append((f"{name} ({count} of {len(pending)} unflushed sectors)", bytes(image)))
        return states
