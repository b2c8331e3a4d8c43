#!/usr/bin/python3
"""Local mail server for the mail client's tests (and by hand).

Listens on 127.0.0.1 (port 0 picks a free one), prints "PORT <n>" on its
first output line, and writes every accepted message's data, exactly as
received after DATA, to --out (one file per message, .1, .2, ...), with the
envelope sender and recipients in a .env file beside it.

  --tls implicit   TLS from the first byte (the port 465 kind)
  --tls starttls   plain greeting, TLS after STARTTLS
  --tls none       no encryption at all (AUTH then cannot succeed)
  --user/--password  the one account that AUTH PLAIN and AUTH LOGIN accept
  --reject-rcpt ADDR  answer 550 to that recipient
"""
import argparse
import asyncio
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.args.reject_rcpt and address == self.args.reject_rcpt:
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = "%s.%d" % (self.args.out, self.count)
        with open(path + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(path + ".env", "w") as f:
            f.write("FROM %s\n" % envelope.mail_from)
            for r in envelope.rcpt_tos:
                f.write("TO %s\n" % r)
        os.rename(path + ".tmp", path)
        return "250 OK queued"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--tls", choices=["implicit", "starttls", "none"], default="implicit")
    p.add_argument("--cert", help="server certificate (PEM)")
    p.add_argument("--key", help="server key (PEM)")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--out", default="/tmp/fakesmtp-message")
    p.add_argument("--reject-rcpt", default="")
    args = p.parse_args()

    ctx = None
    if args.tls != "none":
        if not args.cert or not args.key:
            p.error("--cert and --key are needed for TLS")
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and args.user
              and auth_data.login == args.user.encode() and auth_data.password == args.password.encode())
        return AuthResult(success=bool(ok), handled=False)

    handler = Handler(args)

    def factory():
        # With implicit TLS the whole connection is encrypted already.
        kwargs = dict(authenticator=authenticator, auth_require_tls=args.tls != "implicit",
                      hostname="fakesmtp")
        if args.tls == "starttls":
            kwargs.update(tls_context=ctx, require_starttls=True)
        return SMTP(handler, **kwargs)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(factory, "127.0.0.1", args.port, ssl=ctx if args.tls == "implicit" else None))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    try:
        loop.run_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
