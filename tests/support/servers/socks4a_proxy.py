#!/usr/bin/python3
"""A SOCKS4a proxy for tests, on the loopback address only: relays each CONNECT to the named
address. Prints its port on the first line of standard output, logs each request as one JSON line
to the --log file and ends by itself after --lifetime seconds."""
import argparse
import json
import socket
import struct
import threading


def read_until_nul(connection):
    data = b""
    while True:
        byte = connection.recv(1)
        if not byte or byte == b"\0":
            return data
        data += byte


def relay(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(connection, log_path, lock):
    try:
        header = connection.recv(8, socket.MSG_WAITALL)
        version, command, port = struct.unpack(">BBH", header[:4])
        address = socket.inet_ntoa(header[4:8])
        read_until_nul(connection)  # user id
        if address.startswith("0.0.0.") and address != "0.0.0.0":
            address = read_until_nul(connection).decode()
        with lock, open(log_path, "a") as log:
            log.write(json.dumps({"version": version, "command": command, "host": address,
                                  "port": port}) + "\n")
        if version != 4 or command != 1 or address not in ("127.0.0.1", "localhost"):
            connection.sendall(b"\0\x5b" + b"\0" * 6)
            return
        target = socket.create_connection(("127.0.0.1", port), timeout=10)
        connection.sendall(b"\0\x5a" + b"\0" * 6)
        threading.Thread(target=relay, args=(target, connection), daemon=True).start()
        relay(connection, target)
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    server.settimeout(1.0)
    print(server.getsockname()[1], flush=True)
    lock = threading.Lock()
    end = threading.Event()
    timer = threading.Timer(args.lifetime, end.set)
    timer.daemon = True
    timer.start()
    while not end.is_set():
        try:
            connection, _ = server.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(connection, args.log, lock), daemon=True).start()


if __name__ == "__main__":
    main()
