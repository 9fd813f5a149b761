#!/usr/bin/python3
"""Client applications of the data server on 127.0.0.1, run by the tests.

two_clients PORT       two clients shake hands; the first sets a value with a request id:
                       the reply must reach it alone and the change both.
noise PORT SECONDS     nine clients send random frames (bad lengths, bad texts, random
                       identifiers, abrupt ends) while a tenth sends requests that must all be
                       answered. Ends by itself after SECONDS.
Exit status 0 when every check held; the reason for a failure goes to standard error.
"""
import json
import random
import socket
import struct
import sys
import threading
import time

HANDSHAKE = b"CorvaneTrove1"


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


def text_message(identifier, text):
    return frame(bytes([identifier]) + struct.pack(">I", len(text)) + text)


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data)

    def handshake(self):
        self.send(text_message(135, HANDSHAKE))

    def command(self, command):
        self.send(text_message(136, json.dumps(command).encode()))

    def receive(self, timeout):
        """The next data message's text, or None when none came in time."""
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buffer) >= 4:
                (length,) = struct.unpack(">I", self.buffer[:4])
                if len(self.buffer) >= 4 + length:
                    message = self.buffer[4:4 + length]
                    self.buffer = self.buffer[4 + length:]
                    if message[0] != 136:
                        raise ValueError("identifier %d from the server" % message[0])
                    (count,) = struct.unpack(">I", message[1:5])
                    if count != len(message) - 5:
                        raise ValueError("text length %d in a message of %d" % (count, length))
                    return message[5:].decode()
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not data:
                return None
            self.buffer += data

    def close(self):
        self.sock.close()


def set_velocity(value, request_id):
    return {"name": "SetData", "endpoint": "application.project.VelocitySensitive",
            "parameters": {"data": value, "RequestID": request_id}}


def fail(reason):
    print(reason, file=sys.stderr)
    sys.exit(1)


def two_clients(port):
    first, second = Client(port), Client(port)
    first.handshake()
    second.handshake()
    time.sleep(0.3)  # both counted before the command
    first.command(set_velocity(True, 7))
    # The sender gets the change messages of its command and then its reply.
    got_first = []
    while not got_first or not got_first[-1].startswith("ResponseToRequestID:7\n"):
        text = first.receive(3)
        if text is None:
            fail("the sender's messages: %r" % got_first)
        got_first.append(text)
    reply = json.loads(got_first[-1].split("\n", 1)[1])
    if reply.get("type") != "SUCCESS":
        fail("reply %r" % got_first[-1])
    # The other client gets the same change messages, and no reply.
    got_second = []
    text = second.receive(1)
    while text is not None:
        got_second.append(text)
        text = second.receive(0.5)
    if got_second != got_first[:-1]:
        fail("the other client's messages: %r, the sender's: %r" % (got_second, got_first))
    velocity = [json.loads(t) for t in got_second if '"VelocitySensitive"' in t]
    if len(velocity) != 1 or velocity[0]["name"] != "DidSetData":
        fail("the change of the value: %r" % got_second)
    first.close()
    second.close()


def noisy(port, until, seed, stats):
    rng = random.Random(seed)
    while time.monotonic() < until:
        try:
            client = Client(port)
            if rng.random() < 0.5:
                client.handshake()
            for _ in range(rng.randrange(1, 40)):
                if time.monotonic() >= until:
                    break
                kind = rng.random()
                if kind < 0.2:  # a random identifier with random bytes
                    client.send(frame(bytes([rng.randrange(256)]) +
                                      rng.randbytes(rng.randrange(0, 64))))
                elif kind < 0.35:  # a text longer than its frame
                    client.send(frame(bytes([rng.choice([135, 136])]) +
                                      struct.pack(">I", rng.randrange(1 << 32)) + b"abc"))
                elif kind < 0.45:  # a short length field
                    client.send(frame(bytes([136]) + rng.randbytes(rng.randrange(4))))
                elif kind < 0.6:  # texts that are no commands, or broken ones
                    client.send(text_message(136, rng.randbytes(rng.randrange(0, 2000))))
                elif kind < 0.75:  # commands of any shape
                    client.command({"name": rng.choice(["SetData", "GetData", "Nothing", ""]),
                                    "endpoint": rng.choice(["application.project.VelocitySensitive",
                                                            "application", "x..y", ""]),
                                    "parameters": {"data": rng.choice([True, 3, "x", None]),
                                                   "RequestID": rng.randrange(-5, 5)}})
                elif kind < 0.8:  # a frame that asks for 4 GiB
                    client.send(struct.pack(">I", rng.randrange(16 << 20, 1 << 32)) + b"\x88")
                    break
                elif kind < 0.85:  # half a frame, then the end
                    client.send(struct.pack(">I", 1000) + rng.randbytes(rng.randrange(1000)))
                    break
                else:
                    client.send(rng.randbytes(rng.randrange(1, 16)))
                stats["sent"] += 1
            client.close()
        except OSError:
            stats["reset"] += 1
            time.sleep(0.01)


def noise(port, seconds):
    until = time.monotonic() + seconds
    stats = {"sent": 0, "reset": 0}
    threads = [threading.Thread(target=noisy, args=(port, until, seed, stats))
               for seed in range(9)]
    for thread in threads:
        thread.start()
    good = Client(port)
    good.handshake()
    time.sleep(0.3)
    answered, request = 0, 1000
    while time.monotonic() < until:
        request += 1
        good.command(set_velocity(request % 2 == 0, request))
        deadline = time.monotonic() + 3
        while True:
            text = good.receive(max(0.0, deadline - time.monotonic()))
            if text is None:
                fail("request %d unanswered after %d answers" % (request, answered))
            if text.startswith("ResponseToRequestID:%d\n" % request):
                break
        answered += 1
        time.sleep(0.05)
    for thread in threads:
        thread.join()
    good.close()
    print("answered %d, noise %d, resets %d" % (answered, stats["sent"], stats["reset"]))
    if answered < 10:
        fail("only %d answers" % answered)


if __name__ == "__main__":
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "two_clients":
        two_clients(port)
    elif mode == "noise":
        noise(port, float(sys.argv[3]))
    else:
        fail("unknown mode " + mode)
