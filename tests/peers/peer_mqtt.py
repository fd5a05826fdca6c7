"""Shared pieces of the simulated peers: a paho client on mutual TLS, loopback checks
and a reader of commands on standard input."""
import ipaddress
import os
import queue
import signal
import ssl
import sys
import threading

import paho.mqtt.client as mqtt

from peer_net import fail, stop_on_signals


def loopback_only(ip, script):
    if not ipaddress.ip_address(ip).is_loopback:
        fail(script, "loopback addresses only")


def connect(certs, ip, port, client_id, user, password, on_message, subscriptions):
    """Connects over mutual TLS with the test CA and client certificate, subscribes on
    every (re)connection and returns the running client."""
    connected = threading.Event()
    client = mqtt.Client(client_id=client_id, clean_session=True)
    client.username_pw_set(user, password)
    _mutual_tls(client, certs)

    def on_connect(c, _userdata, _flags, rc):
        if rc != 0:
            sys.stderr.write(f"{client_id}: broker refused the connection ({rc})\n")
            return
        for topic, qos in subscriptions:
            c.subscribe(topic, qos)
        connected.set()

    client.on_connect = on_connect
    client.on_message = on_message
    try:
        client.connect(ip, port, keepalive=20)
    except OSError as e:  # a TLS failure too: another run's broker has another CA
        fail(client_id, f"cannot connect to {ip}:{port}: {e}")
    client.loop_start()
    if not connected.wait(10):
        fail(client_id, f"could not connect to this run's broker on {ip}:{port}")
    return client


def _mutual_tls(client, certs):
    client.tls_set(ca_certs=os.path.join(certs, "ca.pem"),
                   certfile=os.path.join(certs, "client.pem"),
                   keyfile=os.path.join(certs, "client.key"),
                   cert_reqs=ssl.CERT_REQUIRED, tls_version=ssl.PROTOCOL_TLS_CLIENT)


def connect_recorder(certs, ip, port, client_id, user, password, on_message):
    """An MQTT 5 client subscribed to every topic at QoS 2 with retain-as-published, so
    each message arrives with the QoS and retain flag its publisher gave it (QoS capped
    by the subscription only), and with no-local: what it publishes itself does not come
    back to it. Returns once the subscription is acknowledged."""
    from paho.mqtt.subscribeoptions import SubscribeOptions
    subscribed = threading.Event()
    client = mqtt.Client(client_id=client_id, protocol=mqtt.MQTTv5)
    client.username_pw_set(user, password)
    _mutual_tls(client, certs)

    def on_connect(c, _userdata, _flags, rc, _properties=None):
        if rc != 0:
            sys.stderr.write(f"{client_id}: broker refused the connection ({rc})\n")
            return
        c.subscribe("#", options=SubscribeOptions(qos=2, noLocal=True, retainAsPublished=True))

    client.on_connect = on_connect
    client.on_subscribe = lambda *_args: subscribed.set()
    client.on_message = on_message
    try:
        client.connect(ip, port, keepalive=20)
    except OSError as e:
        fail(client_id, f"cannot connect to {ip}:{port}: {e}")
    client.loop_start()
    if not subscribed.wait(10):
        fail(client_id, f"could not subscribe on this run's broker on {ip}:{port}")
    return client


def command_lines():
    """Lines of standard input, as a queue; None once it closes."""
    lines = queue.Queue()

    def read():
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
        for line in sys.stdin:
            lines.put(line.strip())
        lines.put(None)

    threading.Thread(target=read, daemon=True).start()
    return lines


def commands_until(stop):
    """The non-empty command lines of standard input, until `stop` is set or input closes."""
    lines = command_lines()
    while not stop.is_set():
        try:
            line = lines.get(timeout=0.2)
        except queue.Empty:
            continue
        if line is None:
            return
        if line:
            yield line


def install_stop_handlers(stop):
    stop_on_signals(stop)
