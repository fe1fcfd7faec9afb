# SPDX-License-Identifier: MIT
"""A Wayland proxy between one program and a real compositor, to play a hostile compositor: it
forwards every message both ways with the descriptors they carry, follows the program's bindings
far enough to know its keyboard, and lets a test replace the keymap the compositor sends or add
an error of its own (wl_display.error) between two of the compositor's messages."""

import array
import os
import socket
import struct
import threading

DISPLAY_ID = 1
GET_REGISTRY = 1
BIND = 0
GET_KEYBOARD = 1
KEYMAP = 0
ERROR = 0
MAX_FDS = 28


def message(sender, opcode, payload):
    return struct.pack("<II", sender, (8 + len(payload)) << 16 | opcode) + payload


def string(text):
    """A wire string: its length with the NUL, its bytes, the NUL, padding to 4."""
    data = text + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def display_error(object_id, code, text):
    """wl_display.error(object, code, message), as a compositor sends it before it hangs up."""
    return message(DISPLAY_ID, ERROR, struct.pack("<II", object_id, code) + string(text))


def split(buffer):
    """The whole messages at the buffer's start as (sender, opcode, payload, raw), and the rest."""
    messages = []
    while len(buffer) >= 8:
        sender, word = struct.unpack_from("<II", buffer)
        size = word >> 16
        if size < 8 or len(buffer) < size:
            break
        messages.append((sender, word & 0xFFFF, buffer[8:size], buffer[:size]))
        buffer = buffer[size:]
    return messages, buffer


def receive(sock):
    fds = array.array("i")
    data, ancillary, _, _ = sock.recvmsg(65536, socket.CMSG_LEN(MAX_FDS * fds.itemsize))
    for level, kind, payload in ancillary:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            fds.frombytes(payload[:len(payload) - len(payload) % fds.itemsize])
    return data, list(fds)


def send(sock, data, fds=()):
    if fds:
        sock.sendmsg([data], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))])
    else:
        sock.sendall(data)


class Proxy:
    """Listens at path; the first program to connect is joined to the compositor at upstream.
    keymap(fd, size), where given, returns the (fd, size) the program gets instead of the
    compositor's (the proxy closes both fds it no longer needs). on_connect: bytes sent to the
    program before anything of the compositor's."""

    def __init__(self, path, upstream, keymap=None, on_connect=b""):
        self.path = path
        self.upstream = upstream
        self.keymap = keymap
        self.on_connect = on_connect
        self.keyboards = set()
        self.bound = {}           # object id: interface, as the program bound it
        self.keymaps_sent = 0
        self.lock = threading.Lock()
        self.client = None
        self.server = None
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(1)
        self.connected = threading.Event()
        self.threads = [threading.Thread(target=self._serve, daemon=True)]
        self.threads[0].start()

    def close(self):
        for sock in (self.listener, self.client, self.server):
            if sock:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                sock.close()
        for thread in self.threads:
            thread.join(timeout=5)

    def inject(self, data):
        """Sends data to the program between two of the compositor's messages."""
        if not self.connected.wait(10):
            raise AssertionError("the program never connected to the proxy")
        with self.lock:
            send(self.client, data)

    def id_of(self, interface):
        return next(i for i, name in self.bound.items() if name == interface)

    def _serve(self):
        try:
            self.client, _ = self.listener.accept()
        except OSError:
            return
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.connect(self.upstream)
        if self.on_connect:
            send(self.client, self.on_connect)
        self.connected.set()
        up = threading.Thread(target=self._requests, daemon=True)
        up.start()
        self.threads.append(up)
        self._events()

    def _requests(self):
        """The program's requests, forwarded as they come; read only to follow its objects."""
        pending, registries, seats = b"", set(), set()
        while True:
            came = self._receive(self.client, self.server)
            if not came:
                return
            data, fds = came
            messages, pending = split(pending + data)
            for sender, opcode, payload, _ in messages:
                if sender == DISPLAY_ID and opcode == GET_REGISTRY:
                    registries.add(struct.unpack_from("<I", payload)[0])
                elif sender in registries and opcode == BIND:
                    length = struct.unpack_from("<I", payload, 4)[0]
                    interface = payload[8:8 + length - 1].decode()
                    new_id = struct.unpack_from("<I", payload, 8 + length + (-length % 4) + 4)[0]
                    self.bound[new_id] = interface
                    if interface == "wl_seat":
                        seats.add(new_id)
                elif sender in seats and opcode == GET_KEYBOARD:
                    self.keyboards.add(struct.unpack_from("<I", payload)[0])
            if not self._forward(self.server, data, fds):
                return

    def _events(self):
        """The compositor's events, forwarded whole message by whole message, keymaps replaced."""
        pending, waiting = b"", []
        while True:
            came = self._receive(self.server, self.client)
            if not came:
                return
            data, fds = came
            waiting += fds
            messages, pending = split(pending + data)
            out, out_fds = b"", []
            for sender, opcode, payload, raw in messages:
                if sender in self.keyboards and opcode == KEYMAP:
                    fd = waiting.pop(0)
                    if self.keymap:
                        kind, size = struct.unpack("<II", payload[:8])
                        new_fd, size = self.keymap(fd, size)
                        os.close(fd)
                        fd = new_fd
                        raw = message(sender, opcode, struct.pack("<II", kind, size))
                    self.keymaps_sent += 1
                    out_fds.append(fd)
                out += raw
            if not out:
                continue
            # The compositor sends descriptors only with keymaps here; any other goes on with the
            # first whole message after it.
            out_fds += waiting
            waiting = []
            with self.lock:
                if not self._forward(self.client, out, out_fds):
                    return

    @staticmethod
    def _forward(sock, data, fds):
        """Sends data with fds, which are then closed here; False once sock is gone."""
        try:
            send(sock, data, fds)
            return True
        except OSError:
            return False
        finally:
            for fd in fds:
                os.close(fd)

    @staticmethod
    def _receive(sock, peer):
        """(bytes, fds) that came on sock; None once it is closed, the peer then told so."""
        try:
            data, fds = receive(sock)
        except OSError:
            return None
        if not data:
            try:
                peer.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            return None
        return data, fds


def standard_keymap():
    """The keymap text of the usual layout (evdev rules, pc105, us), compiled by xkbcommon, in which
    a key's code is the Linux one."""
    import ctypes
    xkb = ctypes.CDLL("libxkbcommon.so.0")
    xkb.xkb_context_new.restype = ctypes.c_void_p
    xkb.xkb_keymap_new_from_names.restype = ctypes.c_void_p
    xkb.xkb_keymap_new_from_names.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
    xkb.xkb_keymap_get_as_string.restype = ctypes.c_void_p
    xkb.xkb_keymap_get_as_string.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xkb.xkb_keymap_unref.argtypes = [ctypes.c_void_p]
    xkb.xkb_context_unref.argtypes = [ctypes.c_void_p]
    libc = ctypes.CDLL(None)
    libc.free.argtypes = [ctypes.c_void_p]
    context = xkb.xkb_context_new(0)
    keymap = xkb.xkb_keymap_new_from_names(context, None, 0)
    text = xkb.xkb_keymap_get_as_string(keymap, 1)
    try:
        return ctypes.string_at(text)
    finally:
        libc.free(text)
        xkb.xkb_keymap_unref(keymap)
        xkb.xkb_context_unref(context)


class VirtualKeyboard:
    """A keyboard of the usual layout on a compositor that offers zwp_virtual_keyboard_manager_v1
    (sway), typing by Linux key codes, as a remote desktop types. (wtype's keyboard numbers its keys
    its own way, which only a keymap reads.)"""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        registry = self._new()
        send(self.sock, message(DISPLAY_ID, GET_REGISTRY, struct.pack("<I", registry)))
        globals_ = {}
        for sender, opcode, payload in self._until_synced():
            if sender == registry and opcode == 0:  # global(name, interface, version)
                name, length = struct.unpack_from("<II", payload)
                globals_[payload[8:8 + length - 1].decode()] = (name, struct.unpack_from("<I", payload, 8 + length + (-length % 4))[0])
        seat, manager = self._bind(registry, globals_, "wl_seat", 1), self._bind(registry, globals_, "zwp_virtual_keyboard_manager_v1", 1)
        self.keyboard = self._new()
        send(self.sock, message(manager, 0, struct.pack("<II", seat, self.keyboard)))  # create_virtual_keyboard
        keymap = standard_keymap() + b"\0"
        fd = os.memfd_create("keymap")
        os.write(fd, keymap)
        send(self.sock, message(self.keyboard, 0, struct.pack("<II", 1, len(keymap))), [fd])  # keymap(xkb_v1, fd, size)
        os.close(fd)
        list(self._until_synced())

    def press(self, *codes):
        """Each key pressed and let go; returns once the compositor has them."""
        for code in codes:
            for state in (1, 0):
                send(self.sock, message(self.keyboard, 1, struct.pack("<III", 0, code, state)))  # key(time, key, state)
        list(self._until_synced())

    def close(self):
        self.sock.close()

    def _new(self):
        self.next_id += 1
        return self.next_id - 1

    def _bind(self, registry, globals_, interface, version):
        if interface not in globals_:
            raise AssertionError("the compositor offers no " + interface)
        new_id = self._new()
        send(self.sock, message(registry, BIND, struct.pack("<I", globals_[interface][0]) + string(interface.encode()) +
                                struct.pack("<II", version, new_id)))
        return new_id

    def _until_synced(self):
        """The events that come before the answer to a sync."""
        callback = self._new()
        send(self.sock, message(DISPLAY_ID, 0, struct.pack("<I", callback)))  # sync
        pending = b""
        while True:
            data, fds = receive(self.sock)
            for fd in fds:
                os.close(fd)
            if not data:
                raise AssertionError("the compositor hung up on the virtual keyboard")
            messages, pending = split(pending + data)
            for sender, opcode, payload, _ in messages:
                if sender == callback:
                    return
                if sender == DISPLAY_ID and opcode == ERROR:
                    raise AssertionError("the compositor refused the virtual keyboard: %r" % payload)
                yield sender, opcode, payload
