#!/usr/bin/python3
"""Mail between users in the menu, over telnet: a mail written, read (which
marks it read, as Python's mailbox sees), replied to and deleted; an unknown
recipient refused; the award mail replied to its lot's contact; a delivery
that fails (mail/ read-only) queued, delivered once mail/ is writable again,
and only then announced; mail a crash left in tmp/ sorted out at start-up."""
import asyncio
import json
import mailbox
import os
import pathlib
import re
import stat
import subprocess
import sys
import unittest

import websockets

import live_harness as live

PASSWORDS = {"alice": "alice-secret-1", "bob": "bob-secret-22"}


def maildir(data, user):
    return mailbox.Maildir(str(data / "mail" / user), factory=None, create=False)


def messages(data, user):
    box = maildir(data, user)
    return [(box.get_message(key), key) for key in sorted(box.keys())]


def write_mail(client, to, subject, lines):
    client.line("w")
    client.expect(r"To \(a user id")
    client.line(to)
    client.expect("Subject: ")
    client.line(subject)
    client.expect("a line holding only . sends it")
    for line in lines:
        client.line(line)
    client.line(".")


class LiveMail(unittest.TestCase):
    def start(self, *args, items=None):
        data = live.make_data_dir({"CALLSEC": "1", "COOLDWN": "1"}, items)
        server = live.Server(data, "--logon-delay", "100", "--mail-domain", "bbs.example.org", *args)
        self.addCleanup(server.stop)
        return data, server

    def users(self, server):
        clients = []
        for name in ("alice", "bob"):
            c = server.telnet()
            self.addCleanup(c.close)
            c.register(name, PASSWORDS[name])
            clients.append(c)
        return clients

    def test_write_read_reply_delete(self):
        data, server = self.start()
        alice, bob = self.users(server)

        alice.line("m")
        alice.expect("You have no mail.")
        alice.expect("Mail: ")
        alice.line("w")
        alice.expect(r"To \(a user id")
        alice.line("nobody")
        alice.expect('There is no user "nobody".')   # refused before the text is typed
        alice.line("")
        alice.expect("Cancelled.")
        self.assertFalse((data / "mail" / "nobody").exists())

        write_mail(alice, "BOB", "About the desk", ["Hello Bob,", "is it still there?", "", "Alice"])
        alice.expect("Sent to bob.")
        bob.expect(r"\*\*\* You have new mail: About the desk\.")

        [(msg, key)] = messages(data, "bob")
        self.assertEqual(msg.get_subdir(), "new")
        self.assertEqual(msg["From"], '"alice" <alice@bbs.example.org>')
        self.assertEqual(msg["To"], '"bob" <bob@bbs.example.org>')
        self.assertEqual(msg["Subject"], "About the desk")
        self.assertEqual(msg.get_payload(), "Hello Bob,\nis it still there?\n\nAlice\n")

        bob.line("m")
        bob.expect(r"  1  new \d{4}-\d\d-\d\d \d\d:\d\d  from alice: About the desk\r\n")
        bob.expect("Mail: ")
        bob.line("1")
        bob.expect("Subject: About the desk")
        bob.expect("is it still there\\?")
        bob.expect("Mail: ")
        [(msg, key)] = messages(data, "bob")
        self.assertEqual((msg.get_subdir(), msg.get_flags()), ("cur", "S"))

        bob.line("r")
        bob.expect("Reply to alice, subject: Re: About the desk")
        bob.line("Yes, come on Friday.")
        bob.line(".")
        bob.expect("Sent to alice.")
        alice.expect(r"You have new mail: Re: About the desk")
        [(reply, _)] = messages(data, "alice")
        self.assertEqual(reply["Subject"], "Re: About the desk")
        self.assertEqual(reply["In-Reply-To"], msg["Message-ID"])
        self.assertEqual(reply.get_payload(), "Yes, come on Friday.\n")

        bob.line("d 1")
        bob.expect("Mail 1 deleted.")
        bob.expect("You have no mail.")
        self.assertEqual(messages(data, "bob"), [])
        bob.line("")
        bob.expect("Choice: ")

    def test_award_reply_goes_to_the_lot_contact_with_its_reference(self):
        data, server = self.start(items=["7,100,alice,Brass ship's bell"])
        password = server.first_operator_password()
        server.wait_hooked()
        alice, bob = self.users(server)
        op = server.telnet()
        self.addCleanup(op.close)
        op.logon("Sysop", password)
        op.expect("New password")
        op.line("op-chosen-pass-3")
        op.expect("same password again")
        op.line("op-chosen-pass-3")
        op.expect("Choice: ")
        for c in (op, bob):
            c.line("t")
            c.expect("in main")
            c.line("/join auction")
            c.expect("in auction")
        op.line("AUCTION START")
        bob.expect("Bidding opens at 100")
        bob.line("/bid 100")
        bob.child.expect("SOLD! To bob", timeout=30)
        bob.expect("You have new mail: Auction Award")
        # The sales log the server made is its owner's only.
        self.assertEqual(stat.S_IMODE((data / "gavrySALES.csv").stat().st_mode), 0o600)
        bob.line("/leave")
        bob.expect("Choice: ")
        bob.line("m")
        bob.expect(r"  1  new .*  from alice: \[Lot 7\] Auction Award\r\n")
        bob.line("r 1")
        bob.expect(r"Reply to alice, subject: Re: Auction Award \(Lot 7\)")
        bob.line("Paid today.")
        bob.line(".")
        bob.expect("Sent to alice.")
        alice.expect(r"You have new mail: Re: Auction Award \(Lot 7\)")
        [(reply, _)] = messages(data, "alice")
        self.assertEqual(reply["X-Gavelry-Reference"], "Lot 7")
        self.assertEqual(reply["Subject"], "Re: Auction Award (Lot 7)")

    def test_failed_delivery_is_queued_and_told_when_delivered(self):
        data, server = self.start("--mail-retry", "1")
        alice, bob = self.users(server)
        # Bob's Maildir exists, and cannot be written for a while.
        alice.line("m")
        alice.expect("Mail: ")
        write_mail(alice, "bob", "first", ["one"])
        alice.expect("Sent to bob.")
        bob.expect("You have new mail: first")
        # A file where bob's tmp/ was: no delivery can get through (as root too).
        tmp = data / "mail" / "bob" / "tmp"
        tmp.rmdir()
        tmp.write_text("in the way\n")
        try:
            write_mail(alice, "bob", "second", ["two"])
            alice.expect(r"Sent to bob \(it waits in the outgoing queue")
            server.wait_console(r'mail for "bob" queued')
            server.wait_console(r'queued mail for "bob" still not delivered')
            self.assertNotIn("You have new mail: second", bob.transcript())
            self.assertEqual(len(list((data / "mail-queue").glob("*.mail"))), 1)
        finally:
            tmp.unlink()
            tmp.mkdir(mode=0o700)
        server.wait_console(r'queued mail for "bob" delivered: second')
        bob.expect("You have new mail: second")
        self.assertEqual(sorted(m["Subject"] for m, _ in messages(data, "bob")), ["first", "second"])
        self.assertEqual(list((data / "mail-queue").glob("*.mail")), [])

    def test_a_page_user_is_told_of_new_mail(self):
        data = live.make_data_dir()
        added = subprocess.run([live.WGSERVER, "user", "--dir", str(data), "add", "carol"],
                               input="carol-secret-3\n", capture_output=True, text=True, timeout=live.TIMEOUT)
        self.assertEqual(added.returncode, 0, added.stderr)
        server = live.Server(data, "--logon-delay", "100", "--web-port", "0")
        self.addCleanup(server.stop)
        port = int(re.search(r":(\d+) \(web\)", server.wait_console(r"listening on .* \(web\)")).group(1))
        alice = server.telnet()
        self.addCleanup(alice.close)
        alice.register("alice", PASSWORDS["alice"])

        async def page():
            async with websockets.connect("ws://127.0.0.1:%d/ws" % port, origin="http://127.0.0.1:%d" % port) as ws:
                await ws.send(json.dumps({"type": "logon", "user": "carol", "password": "carol-secret-3"}))
                while json.loads(await ws.recv())["type"] != "welcome":
                    pass
                alice.line("m")
                alice.expect("Mail: ")
                write_mail(alice, "carol", "hello", ["hi"])
                while True:
                    m = json.loads(await asyncio.wait_for(ws.recv(), live.TIMEOUT))
                    if "You have new mail: hello" in m.get("text", ""):
                        return m

        self.assertEqual(asyncio.run(page())["type"], "text")

    def test_unfinished_mail_is_sorted_out_at_start(self):
        data = live.make_data_dir()
        box = data / "mail" / "bob"
        for sub in ("tmp", "new", "cur"):
            (box / sub).mkdir(parents=True)
        whole = box / "tmp" / "946684800.whole.h"
        whole.write_text("From: a\nTo: bob\nSubject: left behind\n\nbody\n")
        os.chmod(whole, 0o600)
        partial = box / "tmp" / "946684801.partial.h"
        partial.write_text("From: a\nTo: b")
        os.chmod(partial, 0o200)
        server = live.Server(data)
        self.addCleanup(server.stop)
        server.wait_console(r"946684800\.whole\.h: a whole message left by a crash, delivered")
        server.wait_console(r"946684801\.partial\.h: a partial message left by a crash, removed")
        self.assertEqual([m["Subject"] for m, _ in messages(data, "bob")], ["left behind"])
        self.assertEqual(list((box / "tmp").iterdir()), [])

    def test_mail_folders_and_files_are_private(self):
        data, server = self.start()
        alice, bob = self.users(server)
        alice.line("m")
        alice.expect("Mail: ")
        write_mail(alice, "bob", "s", ["b"])
        alice.expect("Sent to bob.")
        for d in (data / "mail", data / "mail" / "bob", data / "mail" / "bob" / "new"):
            self.assertEqual(stat.S_IMODE(d.stat().st_mode), 0o700, d)
        [f] = (data / "mail" / "bob" / "new").iterdir()
        self.assertEqual(stat.S_IMODE(f.stat().st_mode), 0o600)


if __name__ == "__main__":
    sys.exit(unittest.main())
