#!/usr/bin/python3
"""A stand-in desktop portal for the end-to-end tests: it owns
org.freedesktop.portal.Desktop on the bus at --address, implements the
OpenURI and OpenFile methods of org.freedesktop.portal.OpenURI as the
portal's interface defines them, and records each call to --record:

    method OpenFile
    file DEVICE:INODE                      (OpenFile: what the fd names; a
                                           path would be the sandbox's)
    flags 0100000                          (OpenFile: its flags, from fdinfo)
    uri https://...                        (OpenURI)
    option NAME VALUE                      (each option, a string)
    end

It answers the Response code --response, as --answer says:
    now      the Response is emitted before the method returns, as the
             fastest portal may
    late     the method returns; the Response waits for SIGUSR1 (and is
             sent again at every SIGUSR1)
    leave    the method returns, and the portal leaves the bus unanswered
    vanish   the portal leaves the bus without even returning the method
With --own-handle the request lives at a path of the portal's choice, as
an older portal chose it, not the one the handle_token asks for.

It prints "ready" on standard output once it owns its name.
Runs under Debian's /usr/bin/python3, which has python3-gi.
"""

import argparse
import os
import signal
import sys

from gi.repository import Gio, GLib

INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.portal.OpenURI">
    <method name="OpenURI">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="uri" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="h" name="fd" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--response", type=int, default=0)
    parser.add_argument("--answer", choices=["now", "late", "leave", "vanish"], default="now")
    parser.add_argument("--own-handle", action="store_true")
    return parser.parse_args()


def descriptor_lines(invocation, index):
    fds = invocation.get_message().get_unix_fd_list()
    fd = fds.get(index)
    try:
        status = os.fstat(fd)
        with open("/proc/self/fdinfo/%d" % fd) as info:
            flags = next(line.split()[1] for line in info if line.startswith("flags:"))
    finally:
        os.close(fd)
    return ["file %d:%d" % (status.st_dev, status.st_ino), "flags " + flags]


def record(path, lines):
    with open(path, "a") as out:
        out.write("".join(line + "\n" for line in lines) + "end\n")


def main():
    args = parse_arguments()
    loop = GLib.MainLoop()
    connection = Gio.DBusConnection.new_for_address_sync(
        args.address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    pending = []

    def respond(handle):
        connection.emit_signal(None, handle, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (args.response, {})))
        connection.flush_sync(None)

    def on_call(conn, sender, path, interface, method, parameters, invocation):
        parent_window, target, options = parameters.unpack()
        lines = ["method " + method]
        if method == "OpenFile":
            lines += descriptor_lines(invocation, target)
        else:
            lines.append("uri " + target)
        lines += ["option %s %s" % (name, value) for name, value in sorted(options.items())]
        record(args.record, lines)
        token = "portal_chose_this" if args.own_handle else options.get("handle_token", "none")
        handle = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            sender.lstrip(":").replace(".", "_"), token)
        if args.answer == "vanish":
            loop.quit()
            return
        if args.answer == "now":
            respond(handle)
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        if args.answer == "leave":
            connection.flush_sync(None)
            loop.quit()
        elif args.answer == "late":
            pending.append(handle)

    # Each SIGUSR1 answers every request again: a caller that could not
    # yet match the path of a request answered before is answered anew.
    def on_usr1():
        for handle in pending:
            respond(handle)
        return GLib.SOURCE_CONTINUE

    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML)
    connection.register_object("/org/freedesktop/portal/desktop", node.interfaces[0], on_call, None, None)
    # Allowed to be replaced, and replacing: a test's next portal takes the
    # name even while the bus has not yet seen the last one go.
    owned = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "RequestName", GLib.Variant("(su)", ("org.freedesktop.portal.Desktop", 7)),
                                 GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if owned.unpack()[0] != 1:
        sys.exit("the portal's name is taken")
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, on_usr1)
    print("ready", flush=True)
    loop.run()
    # Leaving: the bus sees the connection close with the process.
    connection.close_sync(None)


if __name__ == "__main__":
    main()
