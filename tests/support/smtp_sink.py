"""A real SMTP server for tests: aiosmtpd on 127.0.0.1:PORT that stores each
message it accepts in OUTDIR as message-N.from (envelope sender),
message-N.rcpt (envelope recipients, one a line) and, written last,
message-N.eml (the content as received, after the server's un-stuffing).

A recipient whose address begins with "refused" is refused (550). With
MODE "refuse", it takes every command up to the end of the data and then
refuses the message (554), storing nothing. With MODE "refuse-containing:TEXT"
it refuses so only the messages whose content holds TEXT, as a server does
that refuses some content.

Usage: smtp_sink.py PORT OUTDIR [MODE]
"""
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, outdir, mode):
        self.outdir = outdir
        self.refuse = mode == "refuse"
        marked = mode.startswith("refuse-containing:")
        self.refused_text = mode.split(":", 1)[1].encode() if marked else None
        self.count = 0

    def _write(self, name, data):
        path = os.path.join(self.outdir, name)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.rename(path + ".tmp", path)  # readers never see half a file

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refused"):
            return "550 5.1.1 no such mailbox"
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 ok"

    async def handle_DATA(self, server, session, envelope):
        if self.refuse or (self.refused_text is not None and
                           self.refused_text in envelope.original_content):
            return "554 5.7.1 refused by the test"
        self.count += 1
        stem = "message-%d" % self.count
        self._write(stem + ".from", envelope.mail_from.encode())
        self._write(stem + ".rcpt", "".join(r + "\n" for r in envelope.rcpt_tos).encode())
        self._write(stem + ".eml", envelope.original_content)
        return "250 2.0.0 stored"


async def main(port, outdir, mode):
    handler = Sink(outdir, mode)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(handler), "127.0.0.1", port)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else ""))
