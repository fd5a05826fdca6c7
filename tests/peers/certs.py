#!/usr/bin/python3
"""Test certificates made with the openssl CLI.

    certs.py --out DIR --ip 127.0.70.1 [--ip ...] [--san 127.0.70.9=127.0.0.254[,...]]

DIR receives:
  ca.pem, ca.key                 the test CA
  server-<ip>.pem/.key           a broker certificate per unit address, IP SAN = the address
                                 (or the addresses given with --san; "none" for no SAN)
  client.pem, client.key         the console's certificate; key in PKCS#8 form
  client-rsa.key                 the same key in PKCS#1 ("RSA PRIVATE KEY") form
  foreign-ca.pem, foreign-ca.key a second CA nobody trusts
  foreign-client.pem/.key        a client certificate of the foreign CA
Everything is generated anew on each run; nothing is ever committed.
"""
import argparse
import os
import subprocess
import sys


def openssl(*args, stdin=None):
    subprocess.run(["openssl", *args], check=True, input=stdin, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make_ca(out, name, cn):
    key = os.path.join(out, f"{name}.key")
    pem = os.path.join(out, f"{name}.pem")
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key)
    openssl("req", "-x509", "-new", "-key", key, "-out", pem, "-days", "30", "-subj", f"/CN={cn}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, pem


def make_leaf(out, name, ca_key, ca_pem, cn, extensions, rsa=False):
    key = os.path.join(out, f"{name}.key")
    csr = os.path.join(out, f"{name}.csr")
    pem = os.path.join(out, f"{name}.pem")
    ext = os.path.join(out, f"{name}.ext")
    if rsa:
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key)
    else:
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key)
    openssl("req", "-new", "-key", key, "-out", csr, "-subj", f"/CN={cn}")
    with open(ext, "w") as f:
        f.write("\n".join(extensions) + "\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
            "-out", pem, "-days", "30", "-extfile", ext)
    os.remove(csr)
    os.remove(ext)
    return key, pem


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--ip", action="append", default=[], help="unit address (repeatable)")
    parser.add_argument("--san", action="append", default=[],
                        help="ADDRESS=SAN[,SAN...]: the server certificate of ADDRESS names "
                             "these addresses instead")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    san_override = dict(item.split("=", 1) for item in args.san)

    ca_key, ca_pem = make_ca(args.out, "ca", "Corvane Test CA")
    for ip in args.ip:
        san = san_override.get(ip, ip)
        ext = ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature,keyEncipherment",
               "extendedKeyUsage=serverAuth"]
        if san != "none":
            ext.append("subjectAltName=" + ",".join(f"IP:{a}" for a in san.split(",")))
        make_leaf(args.out, f"server-{ip}", ca_key, ca_pem, f"unit {ip}", ext)
    client_ext = ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature,keyEncipherment",
                  "extendedKeyUsage=clientAuth"]
    client_key, _ = make_leaf(args.out, "client", ca_key, ca_pem, "corvane console", client_ext,
                              rsa=True)
    openssl("rsa", "-in", client_key, "-traditional", "-out",
            os.path.join(args.out, "client-rsa.key"))
    f_key, f_pem = make_ca(args.out, "foreign-ca", "Foreign CA")
    make_leaf(args.out, "foreign-client", f_key, f_pem, "stranger", client_ext)
    print("ready", args.out, flush=True)


if __name__ == "__main__":
    try:
        main()
    except subprocess.CalledProcessError as e:
        sys.stderr.write(e.stderr.decode(errors="replace"))
        sys.exit(1)
