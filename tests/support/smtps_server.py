"""A mail server for tests: SMTP with implicit TLS on 127.0.0.1, optional AUTH LOGIN/PLAIN.

Prints "READY <port>" when it listens, then one JSON object per line for what it sees:
{"event": "connect"}, {"event": "auth", "mechanism": ..., "login": ...},
{"event": "mail", "address": ...}, {"event": "rcpt", "address": ...} and
{"event": "message", ...} with the parsed headers and the decoded body.
It stops by itself when its standard input closes or after --lifetime seconds.
"""

import argparse
import asyncio
import email
import email.policy
import json
import logging
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def log(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


class Handler:
    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        log(event="mail", address=address)
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        log(event="rcpt", address=address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        message = email.message_from_bytes(envelope.content, policy=email.policy.default)
        log(event="message",
            mail_from=envelope.mail_from,
            rcpt_tos=envelope.rcpt_tos,
            header_names=list(message.keys()),
            headers={name: str(value) for name, value in message.items()},
            content_type=message.get_content_type(),
            charset=message.get_content_charset(),
            body=message.get_content(),
            authenticated=bool(session.authenticated))
        return "250 Message accepted"


class LoggingSMTP(SMTP):
    def connection_made(self, transport):
        log(event="connect")
        super().connection_made(transport)

    async def smtp_AUTH(self, arg):
        log(event="auth-command", mechanism=(arg or "").split(" ")[0].upper())
        return await super().smtp_AUTH(arg)


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        login = ""
        accepted = False
        if isinstance(auth_data, LoginPassword):
            login = auth_data.login.decode()
            accepted = (auth_data.login.decode() == user
                        and auth_data.password.decode() == password)
        log(event="auth", mechanism=mechanism, login=login, accepted=accepted)
        # handled=False: the server answers a refused login itself instead of hanging.
        return AuthResult(success=accepted, handled=False)
    return authenticate


async def main():
    # aiosmtpd logs a warning about its own deprecated attribute whenever it authenticates.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--user", default="ups")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--mechanisms", default="LOGIN,PLAIN",
                        help="AUTH mechanisms offered, comma separated; empty: no AUTH")
    parser.add_argument("--lifetime", type=float, default=60.0)
    options = parser.parse_args()

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(options.cert, options.key)
    offered = [name for name in options.mechanisms.split(",") if name]
    excluded = [name for name in ("LOGIN", "PLAIN") if name not in offered]
    authenticator = make_authenticator(options.user, options.password)

    def factory():
        return LoggingSMTP(Handler(), hostname="mail.test",
                           authenticator=authenticator if offered else None,
                           auth_require_tls=False,
                           auth_exclude_mechanism=excluded)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, host="127.0.0.1", port=0, ssl=context)
    port = server.sockets[0].getsockname()[1]
    sys.stdout.write("READY %d\n" % port)
    sys.stdout.flush()

    stop = asyncio.Event()
    loop.add_reader(sys.stdin.fileno(),
                    lambda: stop.set() if not sys.stdin.buffer.read1(4096) else None)
    try:
        await asyncio.wait_for(stop.wait(), options.lifetime)
    except asyncio.TimeoutError:
        pass
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
