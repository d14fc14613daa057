"""SOAP over HTTP to the remote-administration endpoint, written out by hand so that a test sees
what goes over the wire: the envelope, operation bodies, a client that posts one request per
connection with basic authentication, and curl as a client that is not ours.

    soap = SoapClient(soap_port, ("admin", "secret"))
    soap.done("AddRoot", User="alice", RootName="ftp", RootPath=folder, Permissions=31)
    soap.user_names()
    curl_call("http://127.0.0.1:%d/" % soap_port, ("admin", "secret"), operation("ServerStarted"))
"""

import base64
import http.client
import subprocess
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import escape

ENVELOPE = ('<?xml version="1.0"?><e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"'
            ' xmlns:v="urn:vintrell"><e:Body>%s</e:Body></e:Envelope>')
NAMESPACE = "{urn:vintrell}"


def envelope(body):
    """The whole request for one operation body (bytes for a body given as bytes)."""
    if isinstance(body, bytes):
        return ENVELOPE.encode() % body
    return ENVELOPE % body


def operation(name, **arguments):
    """The body of operation name with its arguments in the order given, as xml_text; booleans
    as xsd:boolean writes them."""
    if not arguments:
        return "<v:%s/>" % name
    return "<v:%s>%s</v:%s>" % (name, "".join(
        "<%s>%s</%s>" % (argument, xml_text(_text(value)), argument)
        for argument, value in arguments.items()), name)


def xml_text(text):
    """text as XML element text: escaped, and each control character and each character past
    ASCII written as a character reference, so that it reaches the server as sent (XML reads a
    raw CR as a line feed, and the request's bytes stay ASCII whatever they are sent in)."""
    return "".join("&#%d;" % ord(c) if ord(c) < 0x20 or ord(c) >= 0x7f else c
                   for c in escape(text))


def _text(value):
    return ("true" if value else "false") if isinstance(value, bool) else str(value)


def boolean_result(answer):
    """An answer's boolean: bResult, or Result for the password operations."""
    result = answer.find(".//%sbResult" % NAMESPACE)
    if result is None:
        result = answer.find(".//%sResult" % NAMESPACE)
    return result.text == "true"


class SoapClient:
    """Raw SOAP calls over HTTP, one connection each; source: the loopback address the calls
    come from (the endpoint bounds the connections of one address)."""

    def __init__(self, port, auth, source=None):
        self.port = port
        self.authorization = "Basic " + base64.b64encode(("%s:%s" % auth).encode()).decode()
        self.source_address = (source, 0) if source else None

    def post(self, body):
        """(HTTP status, raw answer) of one operation body."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30,
                                                source_address=self.source_address)
        try:
            connection.request("POST", "/", envelope(body),
                               {"Content-Type": "text/xml; charset=utf-8",
                                "Authorization": self.authorization})
            answer = connection.getresponse()
            return answer.status, answer.read()
        finally:
            connection.close()

    def call(self, name, **arguments):
        """The parsed answer of an operation; fails on anything but HTTP 200."""
        status, data = self.post(operation(name, **arguments))
        if status != 200:
            raise AssertionError("HTTP %d: %r" % (status, data[:500]))
        return ElementTree.fromstring(data)

    def done(self, name, **arguments):
        """The operation's boolean answer."""
        return boolean_result(self.call(name, **arguments))

    def add_user(self, name, password, anonymous=False, max_logins=-1,
                 simple_directories=False, disabled=False):
        # bEnabled carries the new account's disabled flag.
        return self.done("AddUser", User=name, Pass=password, bAnon=anonymous,
                         nMaxLogins=max_logins, bSimpleDirectories=simple_directories,
                         bEnabled=disabled)

    def delete_user(self, name):
        return self.done("DeleteUser", User=name)

    def user_names(self):
        return [element.text or "" for element in
                self.call("GetUserList").iter(NAMESPACE + "UserList")]


def curl_call(url, auth, body, options=()):
    """One operation body posted by curl (options go before the request's own); the finished
    process, its output as text."""
    return subprocess.run(
        ["curl", "--silent", "--max-time", "30", *options, "--user", "%s:%s" % auth,
         "--header", "Content-Type: text/xml", "--data", envelope(body), url],
        capture_output=True, text=True)
