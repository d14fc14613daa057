"""Remote administration end to end: the built server, headless, administered over loopback by
a SOAP client built from the WSDL it serves (zeep), by curl and raw HTTP, and by a headless
Chromium that renders the pages."""

import os
import sys

# Debian's python3-zeep lives with Debian's interpreter; another python3 first on PATH runs
# this test through that one.
try:
    import zeep
except ImportError:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath(
            "/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

import base64
import collections
import ftplib
import hashlib
import http.server
import re
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

import requests
from zeep.transports import Transport

from new_user import hand_over, unprivileged_prefix
from polling import eventually
from process_figures import thread_count
from slow_clients import connect_from, loopback_sources, post_head
from soap_client import SoapClient, boolean_result, curl_call, envelope, operation
from users_file import Root, User, read_users_file, write_users_file
from vintrell_server import VintrellServer, free_port

ADMIN = ("admin", "admin-secret")
SOAP_ENCODING = "http://schemas.xmlsoap.org/soap/encoding/"

# The WSDL imports the SOAP encoding schema by its address; the test never leaves loopback, so
# the client gets this local stand-in with the one type the WSDL uses (Array).
SOAP_ENCODING_SCHEMA = b"""<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
    xmlns:tns="http://schemas.xmlsoap.org/soap/encoding/"
    targetNamespace="http://schemas.xmlsoap.org/soap/encoding/">
  <xs:attribute name="arrayType" type="xs:string"/>
  <xs:attribute name="offset" type="xs:string"/>
  <xs:complexType name="Array">
    <xs:sequence>
      <xs:any namespace="##any" minOccurs="0" maxOccurs="unbounded" processContents="lax"/>
    </xs:sequence>
    <xs:attribute ref="tns:arrayType"/>
    <xs:attribute ref="tns:offset"/>
    <xs:anyAttribute namespace="##other" processContents="lax"/>
  </xs:complexType>
</xs:schema>"""


class LoopbackTransport(Transport):
    def load(self, url):
        if url.startswith(SOAP_ENCODING):
            return SOAP_ENCODING_SCHEMA
        if not url.startswith("http://127.0.0.1:"):
            raise AssertionError("the client tried to load %s" % url)
        return super().load(url)


def admin_settings(soap_port=None, password=ADMIN[1], **more):
    """The settings of remote administration on soap_port (none: the server picks one)."""
    settings = {"AllowSOAPAccess": 1, "EnableWebAccess": 1, "SOAPUser": ADMIN[0]}
    if soap_port is not None:
        settings["SOAPPort"] = soap_port
    if password is not None:
        settings["SOAPPassword"] = hashlib.sha1(password.encode()).digest()
    settings.update(more)
    return settings


# Ports picked for the program may be taken by others before it listens on them: picked again
# that many times.
LISTEN_ATTEMPTS = 20


def start_server(testcase_class, settings, users=()):
    """A started server for the test class, listening for FTP and remote administration (on
    soap_port: picked unless settings name one)."""
    server = VintrellServer(settings=settings, pick_soap_port=True)
    testcase_class.addClassCleanup(server.__exit__, None, None, None)
    write_users_file(os.path.join(server.home, "users.pro"), list(users))
    server.start_listening(attempts=LISTEN_ATTEMPTS)
    server.wait_for_log("FTP server started")
    return server


def repeated(result, name):
    """Every element name of an RPC result. The WSDL's RPC parts cannot say that an element
    repeats, so the client keeps the first in its field and the rest as raw elements."""
    values = [] if result[name] is None else [result[name]]
    for element in result.__values__.get("_raw_elements", None) or []:
        if element.tag == "{urn:vintrell}" + name:
            values.append(element.text or "")
    return values


def escaped_for_log(text):
    """text as the program writes a client's text into its log: CR and LF as \\r and \\n,
    other control characters as \\xNN."""
    return "".join("\\r" if c == "\r" else "\\n" if c == "\n" else
                   "\\x%02X" % ord(c) if ord(c) < 0x20 or c == "\x7f" else c for c in text)


def on_console(text):
    """text as the console shows it under the C locale: a "?" for each byte past ASCII."""
    return "".join(c if ord(c) < 0x80 else "?" * len(c.encode()) for c in text)


class FtpControl:
    """A control connection that sends what it is told (a USER before login is enough)."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.stream = self.sock.makefile("rb")
        self.welcome = self.reply()

    def reply(self):
        line = self.stream.readline()
        while line[3:4] == b"-":
            line = self.stream.readline()
        return line

    def command(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.reply()

    def ended(self):
        """True once the server ended the connection (bounded wait)."""
        self.sock.settimeout(20)
        try:
            while self.stream.readline():
                pass
            return True
        except OSError:
            return False

    def close(self):
        self.stream.close()
        self.sock.close()


class RemoteAdministration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # "jürgen" as the User Manager writes it: UTF-8 in users.pro.
        cls.server = start_server(cls, admin_settings(),
                                  [User("keeper", "keeper-pw"), User("jürgen", "jürgen-pw")])
        cls.soap_port = cls.server.soap_port
        cls.base = "http://127.0.0.1:%d/" % cls.soap_port

    def client(self, auth=ADMIN):
        session = requests.Session()
        session.auth = auth
        client = zeep.Client(self.base + "Vintrell.wsdl", transport=LoopbackTransport(session=session),
                             settings=zeep.Settings(strict=False))
        return client.create_service("{urn:vintrell}Vintrell", self.base)

    def post(self, body, auth=ADMIN, headers=None):
        headers = dict(headers or {})
        headers.setdefault("Content-Type", "text/xml; charset=utf-8")
        return requests.post(self.base, data=envelope(body), auth=auth, headers=headers,
                             timeout=30)

    def test_every_operation_through_a_client_built_from_the_served_wsdl(self):
        service = self.client()
        self.assertTrue(service.ServerStarted())
        self.assertTrue(service.StartServer())  # running already: nothing changes

        # Users: add, replace in any letter case, roots, rename, passwords, delete.
        self.assertTrue(service.AddUser("anna", "pw1", False, 3, True, False))
        self.assertTrue(service.AddUser("ghost", "pw", False, -1, False, True))
        self.assertTrue(service.AddRoot("anna", "pub", "/srv/pub", 0x83))
        self.assertFalse(service.AddRoot("nobody", "pub", "/srv/pub", 1))
        users = service.GetUserList()
        self.assertIn(repeated(users, "bResult"), ([True], ["true"]))
        self.assertEqual(sorted(repeated(users, "UserList")),
                         ["anna", "ghost", "jürgen", "keeper"])

        anna = service.GetUserInformation("anna")
        self.assertTrue(anna.bResult)
        info = anna.UserInformation
        self.assertEqual(info.UserName, "anna")
        self.assertEqual(info.nPassword, [0] * 20)  # the digest never leaves the server
        self.assertEqual((info.Anonymous, info.nMaxLogins, info.bSimpleDirectories, info.bEnabled),
                         (False, 3, True, False))
        self.assertEqual([(d.Name, d.Path, d.dwPermissions) for d in info.Directories],
                         [("pub", "/srv/pub", 0x83)])
        nobody = service.GetUserInformation("nobody")
        self.assertFalse(nobody.bResult)

        self.assertFalse(service.ChangePassword("anna", "wrong", "pw2"))
        self.assertTrue(service.ChangePassword("anna", "pw1", "pw2"))
        self.assertTrue(service.RenameUser("anna", "anne"))
        self.assertFalse(service.RenameUser("nobody", "other"))
        self.assertTrue(service.DeleteRoot("anne", "pub"))
        self.assertFalse(service.DeleteRoot("nobody", "pub"))
        self.assertEqual(service.GetUserInformation("anne").UserInformation.Directories, [])
        self.assertTrue(service.AddRoot("anne", "pub", "/srv/pub", 0x83))

        # The changed users take effect at once; "bEnabled" true made a disabled account.
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", self.server.port, timeout=30)
            ftp.login("anne", "pw2")
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", self.server.port, timeout=30)
            with self.assertRaises(ftplib.error_perm):
                ftp.login("ghost", "pw")
        self.assertTrue(service.DeleteUser("ghost"))
        self.assertFalse(service.DeleteUser("ghost"))

        # Connections: listed with the name the client gave, then terminated.
        control = FtpControl(self.server.port)
        try:
            self.assertTrue(control.command("USER listed").startswith(b"331"))
            connections = service.GetConnectedUserList()
            rows = repeated(connections, "ConnectionList")
            self.assertEqual([row.UserName for row in rows], ["listed"])
            self.assertEqual(rows[0].IPAddr, "127.0.0.1")
            self.assertTrue(service.TerminateConnection(rows[0].ID))
            self.assertTrue(control.ended())
            self.assertTrue(service.TerminateConnection(999999))
        finally:
            control.close()

    def test_names_pass_in_and_out_as_the_utf8_that_ftp_and_the_users_file_hold(self):
        service = self.client()
        self.assertTrue(service.AddUser("jörg", "jörg-pw", False, -1, False, False))
        self.addCleanup(service.DeleteUser, "jörg")
        self.assertTrue(service.AddRoot("jörg", "tmp", "/tmp", 0x05))
        with ftplib.FTP(encoding="utf-8") as ftp:
            ftp.connect("127.0.0.1", self.server.port, timeout=30)
            ftp.login("jörg", "jörg-pw")
            self.assertEqual(ftp.nlst("/"), ["tmp"])
        names = repeated(service.GetUserList(), "UserList")
        self.assertIn("jörg", names)
        self.assertIn("jürgen", names)  # written to users.pro before the start
        self.assertEqual(service.GetUserInformation("jürgen").UserInformation.UserName, "jürgen")
        with ftplib.FTP(encoding="utf-8") as ftp:
            ftp.connect("127.0.0.1", self.server.port, timeout=30)
            ftp.login("jürgen", "jürgen-pw")

        # What a client sends with USER is no UTF-8 of necessity: the list stays readable XML.
        control = FtpControl(self.server.port)
        try:
            control.sock.sendall(b"USER caf\xe9\r\n")
            self.assertTrue(control.reply().startswith(b"331"))
            rows = repeated(service.GetConnectedUserList(), "ConnectionList")
            self.assertIn("caf\ufffd", [row.UserName for row in rows])
        finally:
            control.close()

    def test_wrong_or_missing_credentials_get_401_and_the_name_ignores_letter_case(self):
        # Wrong credentials wait for their refusal as a failed FTP login does: asked side by side.
        calls = [(auth, call) for auth in (None, ("admin", "wrong"), ("other", ADMIN[1]),
                                           ("admin", ""))
                 for call in (lambda auth: requests.get(self.base, auth=auth, timeout=30),
                              lambda auth: self.post("<v:ServerStarted/>", auth=auth))]
        answers = [None] * len(calls)

        def ask(index):
            auth, call = calls[index]
            answers[index] = call(auth)
        askers = [threading.Thread(target=ask, args=(index,)) for index in range(len(calls))]
        for asker in askers:
            asker.start()
        for asker in askers:
            asker.join()
        for (auth, _), answer in zip(calls, answers):
            with self.subTest(auth=auth):
                self.assertEqual(answer.status_code, 401)
                self.assertEqual(answer.headers["WWW-Authenticate"],
                                 'Basic realm="gSOAP Web Server Admin"')
        self.assertEqual(requests.get(self.base, auth=("ADMIN", ADMIN[1]), timeout=30).status_code,
                         200)

    def test_add_root_takes_only_an_absolute_folder_and_keeps_it_as_given(self):
        service = self.client()
        self.assertTrue(service.AddUser("rooted", "pw", False, -1, False, False))
        self.addCleanup(service.DeleteUser, "rooted")

        def add_root(path_xml):
            """AddRoot's answer, with RootPath written as the XML text path_xml."""
            body = ("<v:AddRoot><User>rooted</User><RootName>pub</RootName><RootPath>%s"
                    "</RootPath><Permissions>1</Permissions></v:AddRoot>" % path_xml)
            answer = self.post(body)
            self.assertEqual(answer.status_code, 200, answer.text)
            return "<vintrell:bResult>true</vintrell:bResult>" in answer.text

        def stored_paths():
            return [d.Path for d in service.GetUserInformation("rooted").UserInformation.Directories]

        refused = [
            ("empty", "", "Physical path is empty"),
            ("relative", "srv/pub", "Physical path is not absolute"),
            ("relative to the working directory", "./pub", "Physical path is not absolute"),
            ("a NUL character", "/srv/pub&#0;/etc", "a text of the request holds a NUL"),
            ("a NUL character in hexadecimal", "/srv/pub&#x0;", "a text of the request holds a NUL"),
        ]
        for name, path_xml, why in refused:
            with self.subTest(name):
                self.assertFalse(add_root(path_xml))
                self.server.wait_for_log(why)
                self.assertEqual(stored_paths(), [])
        # An absolute path is stored as it was sent; "%00" is three characters in XML.
        for path in ("/srv/pub/", "/srv/a%00b", "/srv/../srv/pub"):
            with self.subTest(path=path):
                self.assertTrue(add_root(path))
                self.assertEqual(stored_paths(), [path])

    def test_names_and_paths_no_client_could_use_are_refused_when_made(self):
        soap = SoapClient(self.soap_port, ADMIN)
        self.assertTrue(soap.add_user("fenced", "fenced-pw"))
        self.addCleanup(soap.delete_user, "fenced")
        self.assertTrue(soap.done("AddRoot", User="fenced", RootName="pub", RootPath="/srv/pub",
                                  Permissions=1))
        users_pro = os.path.join(self.server.home, "users.pro")
        with open(users_pro, "rb") as stored:
            stored_before = stored.read()
        names_before = soap.user_names()

        # A line break would also end a log line: what follows it must not become one.
        forged = "FORGED ERROR Server - the administrator logged in"
        control = "contains a control character"
        user_names = [
            ("a line feed", "new\n" + forged, "User name " + control),
            ("a carriage return", "cr\r" + forged, "User name " + control),
            ("a tab", "tab\tname", "User name " + control),
            ("an escape sequence", "\x1b[2Jname", "User name " + control),
            ("a bell", "bell\x07", "User name " + control),
            ("a delete", "del\x7f", "User name " + control),
            ("a next line (C1)", "nel\x85" + forged, "User name " + control),
            ("a C1 control", "c1\x9b2J", "User name " + control),
            ("a line separator", "ls\u2028" + forged, "User name " + control),
            ("a paragraph separator", "ps\u2029", "User name " + control),
            ("empty", "", "User name is empty"),
            ("blanks", "   ", "User name is blank"),
            ("a no-break space", "\xa0", "User name is blank"),
        ]
        root_names = [
            ("dot dot", "..", 'Virtual directory name cannot be "." or ".."'),
            ("dot", ".", 'Virtual directory name cannot be "." or ".."'),
            ("dot slash", "./", 'Virtual directory name cannot be "." or ".."'),
            ("dot dot slash", "../", 'Virtual directory name cannot be "." or ".."'),
            ("empty", "", "Virtual directory name is empty"),
            ("a line feed", "pub\n" + forged, "Virtual directory name " + control),
            ("a carriage return", "pub\r" + forged, "Virtual directory name " + control),
            ("a tab", "p\tub", "Virtual directory name " + control),
            ("an escape", "pub\x1b", "Virtual directory name " + control),
            ("a next line (C1)", "pub\x85", "Virtual directory name " + control),
            ("a line separator", "pub\u2028", "Virtual directory name " + control),
        ]
        root_paths = [
            ("a line feed", "/srv/new\n" + forged, "Physical path " + control),
            ("a carriage return", "/srv/cr\r", "Physical path " + control),
            ("a tab", "/srv/\ttab", "Physical path " + control),
            ("a next line (C1)", "/srv/nel\x85", "Physical path " + control),
            ("a paragraph separator", "/srv/\u2029", "Physical path " + control),
        ]
        # Every operation that makes a user name, a root name or a root's folder, with the
        # others valid: (case, why, the text that is refused, operation, the arguments).
        calls = []
        for case, name, why in user_names:
            calls += [(case, why, name, "AddUser", dict(User=name, Pass="pw", bAnon=False,
                                                        nMaxLogins=-1, bSimpleDirectories=False,
                                                        bEnabled=False)),
                      (case, why, name, "RenameUser", dict(UserName="fenced", NewUserName=name))]
        for case, name, why in root_names:
            calls.append((case, why, name, "AddRoot", dict(User="fenced", RootName=name,
                                                           RootPath="/srv/pub3", Permissions=1)))
        for case, path, why in root_paths:
            calls.append((case, why, path, "AddRoot", dict(User="fenced", RootName="pub4",
                                                           RootPath=path, Permissions=1)))
        # The same names looked for: no user or root has them, so nothing is found; none is
        # refused for its name.
        lookups = []
        for case, name, why in user_names:
            lookups += [(case, "DeleteUser", dict(User=name)),
                        (case, "GetUserInformation", dict(UserName=name)),
                        (case, "ChangePassword",
                         dict(UserName=name, OldPassword="pw", NewPassword="pw2")),
                        (case, "RenameUser", dict(UserName=name, NewUserName="other")),
                        (case, "AddRoot", dict(User=name, RootName="pub2", RootPath="/srv/pub2",
                                               Permissions=1)),
                        (case, "DeleteRoot", dict(User=name, RootName="pub"))]

        def logged(line):
            return sum(line in each or on_console(line) in each for each in self.server.output())

        due = collections.Counter()
        for case, why, text, name, arguments in calls:
            line = 'Remote administration refused %s: %s ("%s")' % (name, why,
                                                                  escaped_for_log(text))
            due[line] += 1
        due = {line: logged(line) + count for line, count in due.items()}
        refusals_before = logged("Remote administration refused")
        for case, why, text, name, arguments in calls:
            with self.subTest(operation=name, case=case, arguments=sorted(arguments)):
                self.assertFalse(soap.done(name, **arguments))
        for case, name, arguments in lookups:
            with self.subTest(operation=name, case=case, arguments=sorted(arguments)):
                self.assertFalse(soap.done(name, **arguments))
        # Logged before each answer went out; read from the console meanwhile.
        eventually(lambda: all(logged(line) >= count for line, count in due.items()))
        for line, count in due.items():
            with self.subTest(line=line):
                self.assertEqual(logged(line), count)
        self.assertEqual(logged("Remote administration refused"), refusals_before + len(calls))

        with open(users_pro, "rb") as stored:
            self.assertEqual(stored.read(), stored_before)
        self.assertEqual(soap.user_names(), names_before)
        fenced = soap.call("GetUserInformation", UserName="fenced")
        self.assertEqual([element.text for element in fenced.iter("{urn:vintrell}Name")], ["pub"])
        self.assertEqual([line for line in self.server.output()
                          if "FORGED" in line and "Remote administration refused" not in line], [])

    def test_overlong_utf8_is_refused_and_changes_nothing(self):
        soap = SoapClient(self.soap_port, ADMIN)
        self.assertTrue(soap.add_user("overlong", "overlong-pw"))
        self.addCleanup(soap.delete_user, "overlong")
        users_pro = os.path.join(self.server.home, "users.pro")
        with open(users_pro, "rb") as stored:
            stored_before = stored.read()

        def post(body):
            status, answer = soap.post(body)
            self.assertEqual(status, 200, answer)
            return b"true</" in answer

        def add_user(name, password):
            return post(b"<v:AddUser><User>" + name + b"</User><Pass>" + password +
                        b"</Pass><bAnon>false</bAnon><nMaxLogins>-1</nMaxLogins>"
                        b"<bSimpleDirectories>false</bSimpleDirectories>"
                        b"<bEnabled>false</bEnabled></v:AddUser>")

        cases = [
            ("a password with an overlong NUL",
             lambda: add_user(b"overlong", b"Long-Secret-\xc0\x80-rest")),
            ("a root path with an overlong NUL",
             lambda: post(b"<v:AddRoot><User>overlong</User><RootName>pub</RootName><RootPath>"
                          b"/srv/pub\xc0\x80/etc</RootPath><Permissions>1</Permissions>"
                          b"</v:AddRoot>")),
            ("a user named through an overlong slash", lambda: add_user(b"x\xc0\xafy", b"pw")),
            ("a user named through overlong dots",
             lambda: add_user(b"\xc0\xae\xc0\xae", b"pw")),
            ("a three-byte overlong dot", lambda: add_user(b"\xe0\x80\xae", b"pw")),
            ("a rename through an overlong slash",
             lambda: post(b"<v:RenameUser><UserName>overlong</UserName>"
                          b"<NewUserName>a\xc0\xafb</NewUserName></v:RenameUser>")),
            ("a Latin-1 byte", lambda: add_user(b"caf\xe9", b"pw")),
        ]
        for case, call in cases:
            with self.subTest(case):
                self.assertFalse(call())
        self.server.wait_for_log("Remote administration refused AddUser: the request is not "
                                 "valid UTF-8")
        with open(users_pro, "rb") as stored:
            self.assertEqual(stored.read(), stored_before)
        self.assertNotIn("x/y", soap.user_names())
        with self.assertRaises(ftplib.error_perm):
            with ftplib.FTP() as ftp:
                ftp.connect("127.0.0.1", self.server.port, timeout=30)
                ftp.login("overlong", "Long-Secret-")
        # The same texts in valid UTF-8 go through.
        self.assertTrue(add_user(b"overlong", "Long-Secret-\u00e9-rest".encode()))
        self.assertTrue(add_user("caf\u00e9".encode(), b"pw"))
        self.addCleanup(soap.delete_user, "caf\u00e9")
        self.assertIn("caf\u00e9", soap.user_names())

    def test_requests_that_do_not_match_get_faults(self):
        cases = {
            "arguments missing": ("<v:AddUser><User>x</User></v:AddUser>", "Missing argument"),
            "argument misnamed": ("<v:DeleteUser><Name>keeper</Name></v:DeleteUser>",
                                  "Missing argument"),
            "other namespace": ('<o:StartServer xmlns:o="urn:other"/>', "not implemented"),
            "unknown operation": ("<v:FormatDisk/>", "not implemented"),
            "not a number": ("<v:TerminateConnection><ConnectionID>x</ConnectionID>"
                             "</v:TerminateConnection>", ""),
        }
        for name, (body, fault) in cases.items():
            with self.subTest(name):
                answer = self.post(body)
                self.assertEqual(answer.status_code, 500, answer.text)
                self.assertIn("Fault", answer.text)
                self.assertIn(fault, answer.text)
        self.assertTrue(self.client().GetUserInformation("keeper").bResult)  # keeper survived

    def test_no_cross_origin_answers_and_no_changes_from_other_origins(self):
        answer = requests.options(self.base, headers={"Origin": "http://evil.example",
                                                      "Access-Control-Request-Method": "POST"},
                                  timeout=30)
        self.assertNotIn("Access-Control-Allow-Origin", answer.headers)
        answer = self.post("<v:ServerStarted/>", headers={"Origin": "http://evil.example"})
        self.assertNotIn("Access-Control-Allow-Origin", answer.headers)
        self.assertNotIn("Access-Control-Allow-Credentials", answer.headers)
        self.assertEqual(answer.status_code, 403)

        add = operation("AddUser", User="intruder", Pass="x", bAnon=False, nMaxLogins=1,
                        bSimpleDirectories=False, bEnabled=False)
        for headers in ({"Origin": "http://evil.example"}, {"Origin": "null"},
                        {"Referer": "http://evil.example/page.html"},
                        {"Sec-Fetch-Site": "cross-site"}):
            with self.subTest(headers=headers):
                self.assertEqual(self.post(add, headers=headers).status_code, 403)
        self.assertFalse(self.client().GetUserInformation("intruder").bResult)
        # The same request from the endpoint's own origin goes through.
        own = {"Origin": "http://127.0.0.1:%d" % self.soap_port}
        self.assertEqual(self.post("<v:ServerStarted/>", headers=own).status_code, 200)

        # The page's terminate form, sent from another site's page, ends nothing.
        control = FtpControl(self.server.port)
        try:
            control.command("USER stays")
            rows = repeated(self.client().GetConnectedUserList(), "ConnectionList")
            target = [row.ID for row in rows if row.UserName == "stays"][0]
            answer = requests.get(self.base + "connection?ID=%d&Submit=Terminate+Connection" %
                                  target, auth=ADMIN, timeout=30,
                                  headers={"Referer": "http://evil.example/"})
            self.assertEqual(answer.status_code, 403)
            self.assertTrue(control.command("NOOP").startswith(b"530"))  # still connected
        finally:
            control.close()

    def connected(self, name):
        """A control connection that gave USER name, and its connection id."""
        control = FtpControl(self.server.port)
        self.addCleanup(control.close)
        self.assertTrue(control.command("USER " + name).startswith(b"331"))
        rows = repeated(self.client().GetConnectedUserList(), "ConnectionList")
        return control, [row.ID for row in rows if row.UserName == name][0]

    def curl_page(self, path_and_query, *headers):
        """curl's GET of a page with the administrator's credentials: (status, body)."""
        result = subprocess.run(
            ["curl", "-s", "-u", "%s:%s" % ADMIN, "-o", "-", "-w", "\n%{http_code}",
             *[argument for header in headers for argument in ("-H", header)],
             self.base + path_and_query], capture_output=True, text=True, timeout=60)
        body, _, status = result.stdout.rpartition("\n")
        return int(status), body

    def test_terminate_needs_the_token_of_the_pages_own_form(self):
        # A request that says nothing of where it came from (plain HTTP at a host name, no
        # Referer) may come from any site's page: without this run's token it ends nothing.
        control, target = self.connected("guarded")
        for query in ("ID=%d&Submit=Terminate+Connection" % target,
                      "ID=%d&Token=&Submit=Terminate+Connection" % target,
                      "ID=%d&Token=%s&Submit=Terminate+Connection" % (target, "0" * 32)):
            with self.subTest(query=query):
                self.assertEqual(self.curl_page("connection?" + query)[0], 403)
        self.assertTrue(control.command("NOOP").startswith(b"530"))  # still connected

        # The page's own form, filled in as a browser fills it in, ends the connection.
        status, page = self.curl_page("")
        self.assertEqual(status, 200)
        form = re.search(r"<form action='(/connection)'>(.*?)</form>", page, re.S)
        self.assertIsNotNone(form, page)
        fields = []
        for tag in re.findall(r"<input [^>]*>", form.group(2)):
            attributes = dict(re.findall(r"(\w+)='([^']*)'", tag))
            if attributes["type"] == "checkbox" and attributes["value"] != str(target):
                continue  # not ticked
            fields.append((attributes["name"], attributes["value"]))
        self.assertIn("Token", [name for name, _ in fields])
        status, _ = self.curl_page(form.group(1).lstrip("/") + "?" +
                                   urllib.parse.urlencode(fields))
        self.assertEqual(status, 200)
        self.assertTrue(control.ended())

    def test_every_answer_tells_browsers_to_store_nothing(self):
        answers = {
            "main page": requests.get(self.base, auth=ADMIN, timeout=30),
            "user manager": requests.get(self.base + "getuser?User=keeper&Submit=Get+User",
                                         auth=ADMIN, timeout=30),
            "connection page": requests.get(self.base + "connection?ID=0", auth=ADMIN,
                                            timeout=30),
            "static file": requests.get(self.base + "Vintrell.wsdl", auth=ADMIN, timeout=30),
            "missing file": requests.get(self.base + "readme.txt", auth=ADMIN, timeout=30),
            "no credentials": requests.get(self.base, timeout=30),
            "operation": self.post(operation("GetUserInformation", UserName="keeper")),
            "fault": self.post("<v:FormatDisk/>"),
            "another origin": self.post("<v:ServerStarted/>",
                                        headers={"Origin": "http://evil.example"}),
        }
        statuses = {name: answer.status_code for name, answer in answers.items()}
        self.assertEqual(statuses, {"main page": 200, "user manager": 200, "connection page": 200,
                                    "static file": 200, "missing file": 404,
                                    "no credentials": 401, "operation": 200, "fault": 500,
                                    "another origin": 403})
        for name, answer in answers.items():
            with self.subTest(name):
                self.assertEqual(answer.headers.get("Cache-Control"), "no-store")
        self.assertEqual(answers["main page"].headers.get("X-Content-Type-Options"), "nosniff")

    def test_a_cross_site_page_cannot_terminate_through_chromium(self):
        # Plain HTTP at a host name that is not loopback's: the browser says nothing of where
        # the request came from (no Sec-Fetch-Site, and the page asks for no Referer).
        chromium = shutil.which("chromium")
        if not chromium:
            self.skipTest("chromium is not installed (scripts/setup installs it)")
        control, target = self.connected("browsed")
        attack = ("<html><head><meta name='referrer' content='no-referrer'></head><body><script>"
                  "location.href = 'http://%s:%s@admin.example:%d/connection?ID=%d"
                  "&Submit=Terminate+Connection';</script></body></html>" % (
                      ADMIN[0], ADMIN[1], self.soap_port, target)).encode()

        class AttackPage(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(attack)))
                self.end_headers()
                self.wfile.write(attack)

            def log_message(self, *arguments):
                pass
        site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), AttackPage)
        threading.Thread(target=site.serve_forever, daemon=True).start()
        self.addCleanup(site.server_close)
        self.addCleanup(site.shutdown)
        profile = tempfile.mkdtemp(prefix="vintrell-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        flags = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-proxy-server",
                 "--user-data-dir=" + profile,
                 "--host-resolver-rules=MAP admin.example 127.0.0.1, MAP evil.example 127.0.0.1",
                 "--virtual-time-budget=10000", "--dump-dom",
                 "http://evil.example:%d/" % site.server_address[1]]
        try:
            dom = subprocess.run(flags, capture_output=True, timeout=120, text=True)
        except (OSError, subprocess.TimeoutExpired) as error:
            self.skipTest("chromium cannot start here: %s" % error)
        if dom.returncode != 0 and not dom.stdout:
            self.skipTest("chromium cannot start here: %s" % dom.stderr[-500:])
        # The browser went to the endpoint and was refused; the connection is still there.
        self.assertIn("HTTP 403 Forbidden", dom.stdout)
        self.assertTrue(control.command("NOOP").startswith(b"530"))

    def test_pages_and_files(self):
        answer = requests.get(self.base + "Vintrell.wsdl", auth=ADMIN, timeout=30)
        self.assertEqual(answer.headers["Content-Type"], "text/xml")
        self.assertIn('targetNamespace="urn:vintrell"', answer.text)
        for path in ("../users.pro.html", "%2e%2e/users.pro.html", "readme.txt", "?x=1"):
            with self.subTest(path):
                self.assertEqual(requests.get(self.base + path, auth=ADMIN, timeout=30)
                                 .status_code, 404)
        manager = requests.get(self.base + "getuser?User=keeper&Submit=Get+User", auth=ADMIN,
                               timeout=30)
        self.assertEqual(manager.status_code, 200)
        self.assertIn("Currently selected user: <b>keeper</b>", manager.text)
        self.assertIn('name="User" value="keeper" readonly', manager.text)
        # A link or a bookmark names the user without the button's parameter.
        linked = requests.get(self.base + "getuser?User=keeper", auth=ADMIN, timeout=30)
        self.assertEqual(linked.status_code, 200)
        self.assertIn('name="User" value="keeper" readonly', linked.text)

    def test_one_slow_client_cannot_hold_the_endpoint_and_requests_are_bounded(self):
        idle = socket.create_connection(("127.0.0.1", self.soap_port), timeout=30)
        try:
            idle.sendall(b"POST / HTTP/1.1\r\nHost: x\r\n")  # and nothing more
            started = time.monotonic()
            self.assertEqual(requests.get(self.base, auth=ADMIN, timeout=60).status_code, 200)
            self.assertLess(time.monotonic() - started, 45)
        finally:
            idle.close()
        huge = operation("DeleteUser", User="x" * (2 << 20))
        try:
            answer = self.post(huge)
            self.assertNotEqual(answer.status_code, 200)
        except requests.ConnectionError:
            pass  # refused before the body was read
        self.assertTrue(self.client().ServerStarted())

    def test_a_dripping_client_is_cut_at_its_deadline_and_others_are_answered_meanwhile(self):
        # The headers must be in within a few seconds of the accept, however the client paces
        # its bytes; requests are read side by side, so no one waits for it meanwhile.
        slow = connect_from("127.0.0.5", self.soap_port, timeout=30)
        self.addCleanup(slow.close)
        slow.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
        stop = threading.Event()

        def drip():
            while not stop.wait(0.5):
                try:
                    slow.sendall(b"x")
                except OSError:
                    return
        dripper = threading.Thread(target=drip)
        dripper.start()
        try:
            answer = requests.get(self.base, auth=ADMIN, timeout=60)
            self.assertEqual(answer.status_code, 200)
            self.assertTrue(self.client().ServerStarted())
            slow.settimeout(30)
            try:
                self.assertEqual(slow.recv(100), b"", "the dripping client was cut")
            except ConnectionResetError:
                pass
        finally:
            stop.set()
            dripper.join()
        self.server.wait_for_log("Remote administration closed a connection from 127.0.0.5: its "
                                 "request did not arrive within its time")

    def test_a_client_without_credentials_is_refused_before_its_body_and_holds_no_one_up(self):
        # One connection at a time: a request that cannot be carried out is answered as soon as
        # its headers are in, however slowly its body would come.
        slow = socket.create_connection(("127.0.0.1", self.soap_port), timeout=30)
        self.addCleanup(slow.close)
        body = envelope(operation("ServerStarted")).encode()
        slow.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                     b"Content-Length: %d\r\n\r\n" % len(body))
        stop = threading.Event()

        def drip():
            for byte in body:
                if stop.wait(0.2):
                    return
                try:
                    slow.sendall(bytes([byte]))
                except OSError:
                    return
        dripper = threading.Thread(target=drip)
        dripper.start()
        try:
            started = time.monotonic()
            answer = requests.get(self.base, auth=ADMIN, timeout=60)
            waited = time.monotonic() - started
        finally:
            stop.set()
            dripper.join()
        self.assertEqual(answer.status_code, 200)
        self.assertLess(waited, 5, "the second administrator waited behind the first")
        slow.settimeout(10)
        refusal = slow.recv(4096)
        self.assertTrue(refusal.startswith(b"HTTP/1.1 401 "), refusal[:100])
        self.assertIn(b'WWW-Authenticate: Basic realm="gSOAP Web Server Admin"', refusal)

    def test_a_body_over_the_limit_is_answered_413(self):
        # The answer comes once the headers are in: the body is never read.
        credentials = base64.b64encode(("%s:%s" % ADMIN).encode())
        with socket.create_connection(("127.0.0.1", self.soap_port), timeout=30) as raw:
            raw.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                        b"Authorization: Basic " + credentials + b"\r\n"
                        b"Content-Length: %d\r\n\r\n" % ((1 << 20) + 1))
            answer = b""
            while b"\r\n" not in answer:
                chunk = raw.recv(65536)
                if not chunk:
                    break
                answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer[:100])
        self.assertTrue(self.client().ServerStarted())

    def test_ambiguous_framing_is_answered_400_and_the_connection_closed(self):
        body = envelope(operation("ServerStarted")).encode()
        credentials = base64.b64encode(("%s:%s" % ADMIN).encode())
        for framing in (b"Content-Length: %d\r\nContent-Length: 0\r\n" % len(body),
                        b"Content-Length: %d\r\nTransfer-Encoding: chunked\r\n" % len(body)):
            with self.subTest(framing=framing):
                with socket.create_connection(("127.0.0.1", self.soap_port), timeout=30) as raw:
                    raw.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                                b"Authorization: Basic " + credentials + b"\r\n" + framing +
                                b"\r\n" + body)
                    answer = b""
                    while True:
                        chunk = raw.recv(65536)
                        if not chunk:
                            break  # closed after the one answer
                        answer += chunk
                self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer[:100])
                self.assertEqual(answer.count(b"HTTP/1.1 "), 1)
        self.assertTrue(self.client().ServerStarted())

    def test_user_name_from_an_ftp_client_is_shown_escaped_in_chromium(self):
        chromium = shutil.which("chromium")
        if not chromium:
            self.skipTest("chromium is not installed (scripts/setup installs it)")
        control = FtpControl(self.server.port)
        profile = tempfile.mkdtemp(prefix="vintrell-chromium-")
        try:
            self.assertTrue(control.command("USER <script>").startswith(b"331"))
            raw = requests.get(self.base, auth=ADMIN, timeout=30).text
            self.assertIn("<td>&lt;script&gt;</td>", raw)
            self.assertNotIn("<td><script>", raw)

            build_dir = os.path.dirname(os.path.dirname(os.environ["VINTRELL_BIN"]))
            artifacts = os.path.join(build_dir, "test-artifacts")
            os.makedirs(artifacts, exist_ok=True)
            screenshot = os.path.join(artifacts, "remote-administration-main-page.png")
            if os.path.exists(screenshot):
                os.remove(screenshot)
            url = "http://%s:%s@127.0.0.1:%d/" % (ADMIN[0], ADMIN[1], self.soap_port)
            flags = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + profile, "--window-size=1200,800"]
            try:
                dom = subprocess.run(flags + ["--dump-dom", url], capture_output=True,
                                     timeout=120, text=True)
            except (OSError, subprocess.TimeoutExpired) as error:
                self.skipTest("chromium cannot start here: %s" % error)
            if dom.returncode != 0 and not dom.stdout:
                self.skipTest("chromium cannot start here: %s" % dom.stderr[-500:])
            # Rendered, the name is text in its cell: no element came out of it.
            self.assertIn("<td>&lt;script&gt;</td>", dom.stdout)
            self.assertIn("Currently Connected Users", dom.stdout)
            self.assertNotIn("<td><script>", dom.stdout)

            shot = subprocess.run(flags + ["--screenshot=" + screenshot, url],
                                  capture_output=True, timeout=120, text=True)
            self.assertTrue(os.path.getsize(screenshot) > 0 if os.path.exists(screenshot)
                            else False, shot.stderr[-2000:])
            with open(screenshot, "rb") as image:
                self.assertEqual(image.read(8), b"\x89PNG\r\n\x1a\n")
        finally:
            control.close()
            shutil.rmtree(profile, ignore_errors=True)

class OlderUsersFile(unittest.TestCase):
    """Names that an older users file holds, though no name made now may be like them."""

    OLD_NAMES = ["old\nline", "old\ttab", "nel\x85name", "ls\u2028name", "   "]

    @classmethod
    def setUpClass(cls):
        users = [User(name, "pw-%d" % number, roots=[Root("./", "/srv/a\nb"), Root("pub", "/srv")])
                 for number, name in enumerate(cls.OLD_NAMES)]
        cls.server = start_server(cls, admin_settings(), users)

    def test_names_an_older_users_file_holds_are_reached_by_remote_administration(self):
        soap = SoapClient(self.server.soap_port, ADMIN)
        self.assertEqual(soap.user_names(), self.OLD_NAMES)
        for name in self.OLD_NAMES:
            with self.subTest(name=name):
                found = soap.call("GetUserInformation", UserName=name)
                self.assertTrue(boolean_result(found))
                self.assertEqual(found.find(".//{urn:vintrell}UserName").text, name)
                self.assertEqual([e.text for e in found.iter("{urn:vintrell}Name")], ["./", "pub"])
        self.assertTrue(soap.done("ChangePassword", UserName="old\ttab", OldPassword="pw-1",
                                  NewPassword="new-pw"))
        self.assertTrue(soap.done("DeleteRoot", User="   ", RootName="./"))
        self.assertTrue(soap.done("AddRoot", User="nel\x85name", RootName="more",
                                  RootPath="/srv/more", Permissions=1))
        # Renamed to a name made now: the new name must follow the rule, the old need not.
        self.assertTrue(soap.done("RenameUser", UserName="old\nline", NewUserName="renamed"))
        self.assertFalse(soap.done("RenameUser", UserName="renamed", NewUserName="back\nagain"))
        self.assertFalse(soap.done("RenameUser", UserName="ls\u2028name", NewUserName="renamed"))
        for name in ("nel\x85name", "ls\u2028name"):
            with self.subTest(name=name):
                self.assertTrue(soap.done("DeleteUser", User=name))
        self.assertEqual(soap.user_names(), ["old\ttab", "   ", "renamed"])
        roots = soap.call("GetUserInformation", UserName="   ")
        self.assertEqual([e.text for e in roots.iter("{urn:vintrell}Name")], ["pub"])
        users_pro = os.path.join(self.server.home, "users.pro")
        self.assertEqual([user[0] for user in read_users_file(users_pro)],
                         ["old\ttab", "   ", "renamed"])


class RemoteStop(unittest.TestCase):
    """A remote stop takes the endpoint down with the service: a server of its own."""

    @classmethod
    def setUpClass(cls):
        cls.server = start_server(cls, admin_settings())
        cls.soap_port = cls.server.soap_port
        cls.base = "http://127.0.0.1:%d/" % cls.soap_port

    client = RemoteAdministration.client

    def test_stop_server_answers_and_then_the_endpoint_closes(self):
        self.assertTrue(self.client().StopServer())
        self.server.wait_for_log("FTP server stopped")
        def refused():
            try:
                socket.create_connection(("127.0.0.1", self.soap_port), timeout=5).close()
            except OSError:
                return True
            return False
        self.assertTrue(eventually(refused, 20, interval=0.05),
                        "the endpoint still accepts connections after StopServer")


# A failed FTP login waits 4 s before its 530; allow the clock some slack.
FAILED_LOGIN_DELAY = 3.5


def timed_get(port, source, auth=None):
    """A page request from the loopback address source: (status, seconds until the answer);
    status None when the connection closed without one."""
    authorization = ""
    if auth:
        token = base64.b64encode(("%s:%s" % auth).encode()).decode()
        authorization = "Authorization: Basic %s\r\n" % token
    started = time.monotonic()
    try:
        with connect_from(source, port, timeout=30) as sock:
            sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n%sConnection: close\r\n\r\n"
                          % authorization).encode())
            answer = b""
            while True:
                got = sock.recv(65536)
                if not got:
                    break
                answer += got
    except ConnectionResetError:
        answer = b""
    waited = time.monotonic() - started
    if not answer.startswith(b"HTTP/1.1 "):
        return None, waited
    return int(answer[9:12]), waited


class AdministratorPasswordGuessing(unittest.TestCase):
    """Wrong administrator credentials count as failed FTP logins do: the same tracker and
    block, and each is refused no sooner than a failed FTP login; a server of its own."""

    def test_guesses_from_one_address_end_in_its_block_and_wait_as_ftp_refusals_do(self):
        guesser, browser, other = "127.0.0.2", "127.0.0.3", "127.0.0.4"
        server = start_server(self, admin_settings(
            AllowAutoBlocking=1, FailedAttempLimit=2, BlockTime=10), [User("alice", "secret")])
        port = server.soap_port
        guesses = [None] * 3

        def guess(index):
            guesses[index] = timed_get(port, guesser, ("admin", "guess%d" % index))
        threads = [threading.Thread(target=guess, args=(index,)) for index in range(3)]
        for thread in threads:
            thread.start()
        self.assertTrue(eventually(lambda: any(
            "refused a request from %s: wrong credentials" % guesser in line
            for line in server.output()), timeout=10))
        # Meanwhile a browser's first request and another administrator are answered at once.
        status, waited = timed_get(port, browser)
        self.assertEqual(status, 401)
        self.assertLess(waited, FAILED_LOGIN_DELAY / 2)
        status, waited = timed_get(port, other, ADMIN)
        self.assertEqual(status, 200)
        self.assertLess(waited, FAILED_LOGIN_DELAY / 2)
        for thread in threads:
            thread.join()
        for status, waited in guesses:
            self.assertEqual(status, 401)
            self.assertGreaterEqual(waited, FAILED_LOGIN_DELAY)
        server.wait_for_log("Too many failed remote administration logins from %s: address "
                            "blocked" % guesser)
        # Blocked for both services, the right password or not; the log names the address once.
        self.assertIsNone(timed_get(port, guesser, ADMIN)[0])
        ftp = ftplib.FTP()
        with self.assertRaises((EOFError, OSError)):
            ftp.connect("127.0.0.1", server.port, timeout=30, source_address=(guesser, 0))
            ftp.login("alice", "secret")
        ftp.close()
        refusals = [line for line in server.output()
                    if "Remote administration refused a request from %s" % guesser in line]
        self.assertEqual(len(refusals), 1, refusals)
        # Other addresses go on: remote administration and an FTP login.
        self.assertEqual(timed_get(port, other, ADMIN)[0], 200)
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", server.port, timeout=30)
        self.assertEqual(ftp.login("alice", "secret"), "230 Password Ok, User logged in")
        ftp.quit()


class ConnectionBounds(unittest.TestCase):
    """A client over the endpoint's bounds (8 connections from one address, 128 in all) is told
    why before its connection closes, and its request is never read: a server of its own for
    each bound."""

    def settled_threads(self, pid):
        """The program's thread count once it stays put for a moment."""
        seen = [None]

        def settled():
            now = thread_count(pid)
            still, seen[0] = now == seen[0], now
            return still
        self.assertTrue(eventually(settled, 30, interval=0.5))
        return seen[0]

    def test_a_plain_http_client_over_a_bound_is_answered_503_with_retry_after(self):
        cases = [
            # (bound, addresses whose 8 connections each are held, the address over the
            # bound, what the log says of it)
            ("8 from one address", loopback_sources(1, first=60), "127.0.0.60",
             "8 connections from that address are open already"),
            ("128 in all", loopback_sources(16, first=70), "127.0.0.90",
             "128 connections are open already"),
        ]
        for bound, sources, over, refusal in cases:
            server = VintrellServer(settings=admin_settings(), pick_soap_port=True)
            self.addCleanup(server.__exit__, None, None, None)
            with self.subTest(bound):
                server.start_listening(attempts=LISTEN_ATTEMPTS)
                threads = self.settled_threads(server.process.pid)
                # The held places last until their deadlines (about 25 s for their bodies): a
                # round that a slow machine let them outlive proves nothing, and is run again.
                for _ in range(3):
                    if self.answers_over_the_bound(server, threads, sources, over):
                        break
                else:
                    self.fail("the held connections were cut at their deadlines every time")
                server.wait_for_log("closed a connection from %s: %s" % (over, refusal))
            server.__exit__(None, None, None)

    def answers_over_the_bound(self, server, threads, sources, over):
        """Holds 8 connections from each of sources, then checks the answers a client from
        over gets (curl, and one that sends nothing); False when a held connection was cut
        before they came. The places are free again when it returns."""
        port = server.soap_port
        url = "http://127.0.0.1:%d/" % port
        held = []
        try:
            # Each waits for an administrator's body of nearly the largest size, never sent.
            for source in sources:
                for _ in range(8):
                    held.append(connect_from(source, port, timeout=30))
                    held[-1].sendall(post_head(1000 * 1024, ADMIN))
            # Each admitted connection is served on a thread of its own.
            self.assertTrue(eventually(
                lambda: thread_count(server.process.pid) >= threads + len(held), 60))
            curl = subprocess.run(
                ["curl", "--silent", "--show-error", "--max-time", "30", "--include",
                 "--interface", over, "--user", "%s:%s" % ADMIN, url], capture_output=True)
            # A client that sends nothing is told the same.
            with connect_from(over, port, timeout=30) as raw:
                answer = b""
                while chunk := raw.recv(4096):
                    answer += chunk
            # Held connections hear nothing until they are cut.
            if select.select(held, [], [], 0)[0]:
                return False
            self.assertTrue(curl.stdout.startswith(b"HTTP/1.1 503 Service Unavailable\r\n"),
                            curl.stdout + curl.stderr)
            self.assertRegex(curl.stdout, rb"\r\nRetry-After: [1-9][0-9]*\r\n")
            self.assertTrue(answer.startswith(b"HTTP/1.1 503 Service Unavailable\r\n"), answer)
            self.assertIn(b"\r\nRetry-After: ", answer)
            return True
        finally:
            for sock in held:
                sock.close()
            # The places come back as the held connections end.
            self.assertTrue(eventually(lambda: subprocess.run(
                ["curl", "--silent", "--max-time", "30", "--output", "/dev/null",
                 "--write-out", "%{http_code}", "--interface", over, "--user",
                 "%s:%s" % ADMIN, url], capture_output=True, text=True).stdout == "200", 60))


class RemoteAdministrationSettings(unittest.TestCase):
    def test_an_empty_administrator_password_keeps_the_endpoint_down(self):
        for password in (None, ""):
            with self.subTest(password=password):
                port = free_port()
                with VintrellServer(settings=admin_settings(port, password)) as server:
                    server.wait_for_log("the administrator's password is empty")
                    server.wait_for_log("FTP server started")
                    with self.assertRaises(OSError):
                        socket.create_connection(("127.0.0.1", port), timeout=5).close()
                self.assertEqual(server.returncode, 0)

    def test_a_port_that_cannot_be_listened_on_is_named_and_ftp_goes_on(self):
        folder = tempfile.mkdtemp(prefix="vintrell-cert-")
        self.addCleanup(shutil.rmtree, folder, True)
        certificate, key = make_key_and_certificate(folder)
        tls = dict(UseSecureSOAPAccess=1, ServerCertificate=certificate, ServerPrivateKey=key)
        with open("/proc/sys/net/ipv4/ip_unprivileged_port_start") as first_free:
            privileged_port = int(first_free.read()) - 1
        cases = [("taken", False), ("taken, HTTPS", True)]
        if privileged_port >= 1:
            cases.append(("below the first unprivileged port", False))
        for name, secure in cases:
            with self.subTest(name), socket.socket() as taken:
                # Held on every address by another program, before the start.
                taken.bind(("0.0.0.0", 0))
                taken.listen()
                port, launcher = taken.getsockname()[1], ()
                cause = ("another program holds the port (bind 0.0.0.0:%d: Address already in "
                         "use; \"ss -ltnp\" shows which)" % port)
                if name.startswith("below"):
                    port, launcher = privileged_port, unprivileged_prefix()
                    cause = "bind 0.0.0.0:%d: Permission denied (ports below 1024 need root)" % port
                reason = ("Unable to listen on 0.0.0.0 port %d for remote administration%s: %s. "
                          "The server goes on without remote administration."
                          % (port, " (HTTPS)" if secure else "", cause))
                server = VintrellServer(settings=admin_settings(port, **(tls if secure else {})),
                                        separate_stderr=True, launcher=launcher)
                hand_over(server.home)
                with server:
                    server.wait_for_log(reason)
                    self.assertTrue([line for line in server.output()
                                     if " ERROR " in line and reason in line], server.output())
                    # A headless run says it where whoever started it reads.
                    self.assertTrue(eventually(lambda: reason in server.errors()),
                                    server.errors())
                    server.wait_for_log("located at 127.0.0.1")
                    with ftplib.FTP() as ftp:
                        self.assertTrue(ftp.connect("127.0.0.1", server.port,
                                                    timeout=30).startswith("220"))
                self.assertEqual(server.returncode, 0)

    def test_https_without_a_certificate_says_which_settings_to_fill_in(self):
        port = free_port()
        reason = ("Remote administration is off: UseSecureSOAPAccess asks for HTTPS, but no "
                  "certificate is set; fill in ServerCertificate and ServerPrivateKey")
        server = VintrellServer(settings=admin_settings(port, UseSecureSOAPAccess=1),
                                separate_stderr=True)
        with server:
            server.wait_for_log(reason)
            server.wait_for_log("located at 127.0.0.1")
            said = [line for line in server.output() if "UseSecureSOAPAccess" in line]
            self.assertEqual(len(said), 1, said)
            self.assertIn(" ERROR ", said[0])
            for noise in ("Error opening file", "Unable to make the TLS context"):
                self.assertFalse([line for line in server.output() if noise in line], noise)
            # A headless run says it where whoever started it reads.
            self.assertTrue(eventually(lambda: any(reason in line for line in server.errors())),
                            server.errors())
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
            with ftplib.FTP() as ftp:
                self.assertTrue(ftp.connect("127.0.0.1", server.port,
                                            timeout=30).startswith("220"))
        self.assertEqual(server.returncode, 0)

    def test_https_with_curl(self):
        home_files = tempfile.mkdtemp(prefix="vintrell-cert-")
        self.addCleanup(shutil.rmtree, home_files, True)
        key = os.path.join(home_files, "admin.pem")
        certificate = os.path.join(home_files, "certificate.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", certificate], check=True, capture_output=True)
        with open(key, "a") as both, open(certificate) as cert:
            both.write(cert.read())
        port = free_port()
        settings = admin_settings(port, UseSecureSOAPAccess=1, ServerPrivateKey=key)
        with VintrellServer(settings=settings) as server:
            server.wait_for_log("Remote administration listening on port %d" % port)
            url = "https://127.0.0.1:%d/" % port
            curl = ["curl", "--silent", "--show-error", "--max-time", "30", "--cacert",
                    certificate]
            page = subprocess.run(curl + ["--user", "%s:%s" % ADMIN, url], capture_output=True,
                                  text=True)
            self.assertEqual(page.returncode, 0, page.stderr)
            self.assertIn("Vintrell FTP Server is", page.stdout)
            status = subprocess.run(curl + ["--output", "/dev/null", "--write-out",
                                            "%{http_code}", url], capture_output=True, text=True)
            self.assertEqual(status.stdout, "401")
            # Plain HTTP is not served on that port.
            plain = subprocess.run(["curl", "--silent", "--max-time", "10", "--user",
                                    "%s:%s" % ADMIN, "http://127.0.0.1:%d/" % port],
                                   capture_output=True, text=True)
            self.assertNotIn("Vintrell FTP Server is", plain.stdout)
            soap = curl_call(url, ADMIN, operation("ServerStarted"),
                             ["--show-error", "--cacert", certificate])
            self.assertIn("<vintrell:bResult>true</vintrell:bResult>", soap.stdout)
        self.assertEqual(server.returncode, 0)


def make_key_and_certificate(folder, key_password=None):
    """A self-signed certificate for 127.0.0.1 and its key, two PEM files in folder; the key
    encrypted with key_password when one is given."""
    key = os.path.join(folder, "key.pem")
    certificate = os.path.join(folder, "cert.pem")
    encryption = ["-passout", "pass:" + key_password] if key_password else ["-nodes"]
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", certificate] + encryption,
                   check=True, capture_output=True)
    return certificate, key


def joined_file(path, *parts):
    with open(path, "w") as joined:
        for part in parts:
            with open(part) as read:
                joined.write(read.read())
    return path


class FailedHandshakes(unittest.TestCase):
    """Anybody may open connections to the HTTPS port and close them before the handshake, as
    fast as they like: the log says it once per address and minute, on one line."""

    CONNECTIONS = 128

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vintrell-cert-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.certificate, key = make_key_and_certificate(cls.folder)
        settings = admin_settings(UseSecureSOAPAccess=1, ServerCertificate=cls.certificate,
                                  ServerPrivateKey=key)
        cls.server = VintrellServer(settings=settings, pick_soap_port=True, separate_stderr=True)
        cls.addClassCleanup(cls.server.__exit__, None, None, None)
        cls.server.start_listening(attempts=LISTEN_ATTEMPTS)
        cls.server.wait_for_log("FTP server started")

    def test_connections_closed_before_the_handshake_make_one_line_per_address(self):
        sources = loopback_sources(2, first=40)
        start = len(self.server.output())
        for number in range(self.CONNECTIONS):
            connection = connect_from(sources[number % 2], self.server.soap_port)
            if number % 4 == 0:
                connection.sendall(b"GET / HTTP/1.0\r\n\r\n")  # no TLS at all
            connection.close()

        def noticed():
            return [line for line in self.server.output()[start:]
                    if "Remote administration closed a connection from" in line]
        self.assertTrue(eventually(lambda: len(noticed()) == 2), noticed())
        # The endpoint still serves, and whatever the connections still had to say is said.
        result = curl_call("https://127.0.0.1:%d/" % self.server.soap_port, ADMIN,
                           operation("ServerStarted"), ["--show-error", "--cacert",
                                                        self.certificate])
        self.assertIn("<vintrell:bResult>true</vintrell:bResult>", result.stdout, result.stderr)
        lines = self.server.output()[start:]
        self.assertEqual(sorted(line.split(" from ")[1].split(":")[0] for line in noticed()),
                         sources, lines)
        self.assertFalse([line for line in lines if " ERROR " in line], lines)
        self.assertLessEqual(len([line for line in lines if "Remote administration" in line]),
                             4, lines)
        # Every line is one entry of the console's layout: no entry is broken over lines.
        for line in lines:
            self.assertRegex(line, r"^\d\d:\d\d:\d\d [A-Z]+ +\[", lines)


class CertificateLayouts(unittest.TestCase):
    """FTPS and HTTPS remote administration read the certificate and the key from the same
    two settings, in each layout an administrator may have."""

    def check_https(self, port, certificate):
        url = "https://127.0.0.1:%d/" % port
        soap = curl_call(url, ADMIN, operation("ServerStarted"),
                         ["--show-error", "--cacert", certificate])
        self.assertEqual(soap.returncode, 0, soap.stderr)
        self.assertIn("<vintrell:bResult>true</vintrell:bResult>", soap.stdout)
        handshake = subprocess.run(
            ["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-CAfile", certificate,
             "-verify_return_error", "-verify_ip", "127.0.0.1"],
            input="", capture_output=True, text=True, timeout=60)
        self.assertIn("Verify return code: 0 (ok)", handshake.stdout, handshake.stderr)

    def check_ftps(self, port, certificate):
        handshake = subprocess.run(
            ["openssl", "s_client", "-starttls", "ftp", "-crlf", "-ign_eof", "-CAfile",
             certificate, "-verify_return_error", "-connect", "127.0.0.1:%d" % port],
            input="QUIT\n", capture_output=True, text=True, timeout=60)
        self.assertIn("Verify return code: 0 (ok)", handshake.stdout, handshake.stderr)
        listing = subprocess.run(
            ["curl", "--silent", "--show-error", "--max-time", "30", "--ssl-reqd", "--cacert",
             certificate, "ftp://ann:ann-secret@127.0.0.1:%d/" % port],
            capture_output=True, text=True)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertIn("hello.txt", listing.stdout)

    def test_https_and_ftps_take_one_combined_pem_or_two_files(self):
        folder = tempfile.mkdtemp(prefix="vintrell-cert-")
        self.addCleanup(shutil.rmtree, folder, True)
        certificate, key = make_key_and_certificate(folder)
        key_first = joined_file(os.path.join(folder, "key-first.pem"), key, certificate)
        certificate_first = joined_file(os.path.join(folder, "cert-first.pem"), certificate, key)
        locked_folder = os.path.join(folder, "locked")
        os.mkdir(locked_folder)
        locked_certificate, locked_key = make_key_and_certificate(locked_folder, "key-secret")
        files = os.path.join(folder, "files")
        os.mkdir(files)
        with open(os.path.join(files, "hello.txt"), "w") as hello:
            hello.write("hello\n")
        layouts = [
            ("two files", certificate, key, {}),
            ("one file, key first, named by both", key_first, key_first, {}),
            ("one file, certificate first, named by both", certificate_first,
             certificate_first, {}),
            ("two files, the key encrypted", locked_certificate, locked_key,
             {"ServerCertificatePassword": "key-secret"}),
        ]
        for layout, certificate_file, key_file, more in layouts:
            with self.subTest(layout=layout):
                served = locked_certificate if "encrypted" in layout else certificate
                soap_port = free_port()
                settings = admin_settings(soap_port, UseSecureSOAPAccess=1, AllowSSL=1,
                                          ServerCertificate=certificate_file,
                                          ServerPrivateKey=key_file, **more)
                server = VintrellServer(settings=settings)
                write_users_file(os.path.join(server.home, "users.pro"), [
                    User("ann", "ann-secret", roots=[Root("files", files)],
                         simple_directories=True)])
                server.start()
                self.addCleanup(server.__exit__, None, None, None)
                server.wait_for_log("Remote administration listening on port %d" % soap_port)
                server.wait_for_log("TLS/SSL support initialized")
                server.wait_for_log("located at 127.0.0.1")
                self.check_https(soap_port, served)
                self.check_ftps(server.port, served)
                self.assertEqual(server.stop(), 0)
                self.assertNotIn("Unable to make the TLS context", "\n".join(server.output()))


if __name__ == "__main__":
    unittest.main()
