#!/usr/bin/env bash
# Certificates for the mail tests, made fresh in the folder given:
#   ca.pem                      a private certificate authority the client is told to trust
#   server.pem/.key             for 127.0.0.1 and localhost, signed by ca.pem
#   other-host.pem/.key         for mail.example.org only, signed by ca.pem
#   stranger.pem/.key           for 127.0.0.1, signed by an authority nobody trusts
set -euo pipefail
cd "$1"
quiet() { "$@" >/dev/null 2>&1; }

make_ca() { # name
    quiet openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1 test CA" \
        -keyout "$1.key" -out "$1.pem" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign"
}

make_server() { # name ca subjectAltName
    quiet openssl req -newkey rsa:2048 -nodes -subj "/CN=$1" -keyout "$1.key" -out "$1.csr"
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$3" >"$1.ext"
    quiet openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
        -days 2 -out "$1.pem" -extfile "$1.ext"
}

make_ca ca
make_ca unknown-ca
make_server server ca "IP:127.0.0.1,DNS:localhost"
make_server other-host ca "DNS:mail.example.org"
make_server stranger unknown-ca "IP:127.0.0.1,DNS:localhost"
