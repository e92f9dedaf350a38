#!/usr/bin/python3
"""A Wayland desktop for one test, run by root for an unprivileged user (sway refuses root):
a headless sway with XWayland, PipeWire and the real desktop portals on one session bus.

  bed.py serve DIR [--backend PORTAL EXEC]
                          starts the desktop in the folder DIR and stays until SIGTERM, then
                          ends every process of the desktop by its id and reaps them. DIR/env
                          holds what a client needs (NAME=value lines) once the desktop is up;
                          DIR/failed holds the reason when it could not come up, and
                          DIR/compositor.pid sway's process id. With --backend, the portal
                          backend described by the .portal file PORTAL joins the system's ones,
                          started by the bus as EXEC on its first call
  bed.py run DIR CMD...   runs CMD as the desktop's user with those variables on top of the
                          caller's environment, its exit status passed on
  bed.py give PATH...     makes the files the desktop's user's (a HOME, a folder on its PATH)

The user ("rewindo-bed") is created once. Root may use the bus too, for tests that build the
window in their own process. The bus starts the portals
detached from itself: the server adopts them as a child subreaper, so none outlives it.
"""
import ctypes
import os
import pwd
import signal
import subprocess
import sys
import time

BED_USER = "rewindo-bed"
PR_SET_CHILD_SUBREAPER = 36
WAIT_SECONDS = 20
SCREEN = "1280x720"

SYSTEM_PORTALS = "/usr/share/xdg-desktop-portal/portals"
WLR_PORTAL = "org.freedesktop.impl.portal.desktop.wlr"

SWAY_CONFIG = f"""xwayland enable
output HEADLESS-1 resolution {SCREEN} position 0,0
default_border none
"""

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow user="root"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class BedError(Exception):
    pass


def bed_user():
    try:
        return pwd.getpwnam(BED_USER)
    except KeyError:
        subprocess.run(["/usr/sbin/useradd", "--system", "--create-home", "--shell", "/usr/sbin/nologin",
                        BED_USER], stderr=subprocess.DEVNULL, check=False)
        try:
            return pwd.getpwnam(BED_USER)
        except KeyError:
            raise BedError("cannot create the user " + BED_USER) from None


def as_user(user, env, argv, only=True):
    """The argument vector that runs argv as the user with these variables (and no others when
    `only`)."""
    return (["/usr/bin/setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid,
             "--init-groups", "/usr/bin/env"] + (["-i"] if only else []) +
            ["%s=%s" % kv for kv in env.items()] + argv)


def read_env(folder):
    with open(os.path.join(folder, "env")) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def wait_for(what, test):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        found = test()
        if found:
            return found
        time.sleep(0.05)
    raise BedError(what + " did not come up")


def first_entry(folder, prefix, suffix=""):
    for name in sorted(os.listdir(folder)):
        if name.startswith(prefix) and name.endswith(suffix):
            return os.path.join(folder, name)
    return None


def portal_bus_name(portal_file):
    with open(portal_file) as f:
        for line in f:
            if line.startswith("DBusName="):
                return line.strip().split("=", 1)[1]
    raise BedError(portal_file + " names no D-Bus name")


class Bed:
    def __init__(self, folder, backend=None):
        self.folder = folder
        self.backend = backend
        self.runtime = os.path.join(folder, "run")
        self.user = bed_user()
        self.children = []
        self.env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": self.runtime,
                    "XDG_RUNTIME_DIR": self.runtime, "LANG": "C.UTF-8"}

    def write(self, name, text, mode=0o644):
        path = os.path.join(self.folder, name)
        with open(path + ".part", "w") as f:
            f.write(text)
        os.chmod(path + ".part", mode)
        os.replace(path + ".part", path)
        return path

    def spawn(self, argv, log, extra=None):
        env = dict(self.env, **(extra or {}))
        with open(os.path.join(self.folder, log), "ab") as out:
            child = subprocess.Popen(as_user(self.user, env, argv), stdin=subprocess.DEVNULL,
                                     stdout=out, stderr=subprocess.STDOUT)
        self.children.append(child)
        return child

    def run(self, argv):
        return subprocess.run(as_user(self.user, self.env, argv), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60, check=False)

    def start(self):
        os.chmod(self.folder, 0o755)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chown(self.runtime, self.user.pw_uid, self.user.pw_gid)
        bus = os.path.join(self.runtime, "bus")
        config = self.write("bus.conf", BUS_CONFIG.format(socket=bus,
                                                           services=self.install_portals()))
        self.spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"],
                   "bus.log")
        wait_for("the session bus", lambda: os.path.exists(bus))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus

        sway = self.write("sway.conf", SWAY_CONFIG)
        compositor = self.spawn(["sway", "--config", sway], "sway.log",
                                {"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
                                 "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_HEADLESS_OUTPUTS": "1"})
        self.write("compositor.pid", "%d\n" % compositor.pid)
        ipc = wait_for("sway", lambda: first_entry(self.runtime, "sway-ipc.", ".sock"))
        lock = wait_for("sway's Wayland socket",
                        lambda: first_entry(self.runtime, "wayland-", ".lock"))
        self.env.update({"WAYLAND_DISPLAY": os.path.basename(lock).removesuffix(".lock"),
                         "SWAYSOCK": ipc, "XDG_CURRENT_DESKTOP": "sway",
                         "XDG_SESSION_TYPE": "wayland"})

        # xdg-desktop-portal-wlr exits unless PipeWire runs.
        self.spawn(["pipewire"], "pipewire.log")
        wait_for("pipewire", lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")))

        # XWayland starts on its first client; DISPLAY is the one sway gives its children.
        display_file = os.path.join(self.runtime, "display")
        self.run(["swaymsg", "-q", "exec printenv DISPLAY > " + display_file])
        self.env["DISPLAY"] = wait_for("XWayland's display name", lambda: read_text(display_file))

        # The bus starts the portals with its activation environment, set before any call.
        activation = {k: v for k, v in self.env.items() if k not in ("PATH", "HOME", "LANG")}
        self.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                  "--object-path", "/org/freedesktop/DBus", "--method",
                  "org.freedesktop.DBus.UpdateActivationEnvironment",
                  "{%s}" % ", ".join("'%s': '%s'" % kv for kv in activation.items())])
        self.start_screenshot_backend()
        self.write("env", "".join("%s=%s\n" % kv for kv in activation.items()))

    def start_screenshot_backend(self):
        """xdg-desktop-portal-wlr leaves a call that reached it while it started unanswered
        until the next message wakes it, and the frontend's first call would wait 25 s: it is
        started here and pinged until it answers."""
        self.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.StartServiceByName", WLR_PORTAL, "0")
        wait_for(WLR_PORTAL, lambda: self.bus_call(
            WLR_PORTAL, "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Peer.Ping"))

    def bus_call(self, destination, path, method, *args):
        """Whether the call on the session bus was answered within a second."""
        return self.run(["gdbus", "call", "--session", "--timeout", "1", "--dest", destination,
                         "--object-path", path, "--method", method, *args]).returncode == 0

    def install_portals(self):
        """The frontend's portal folder (the system's portals and the backend's) and the bus's
        folder of services, which starts the backend; returns the latter."""
        portals = os.path.join(self.folder, "portals")
        services = os.path.join(self.folder, "services")
        os.makedirs(portals, exist_ok=True)
        os.makedirs(services, exist_ok=True)
        for name in sorted(os.listdir(SYSTEM_PORTALS)):
            os.symlink(os.path.join(SYSTEM_PORTALS, name), os.path.join(portals, name))
        if self.backend:
            portal_file, program = self.backend
            name = portal_bus_name(portal_file)
            with open(portal_file) as f:
                self.write(os.path.join("portals", os.path.basename(portal_file)), f.read())
            self.write(os.path.join("services", name + ".service"),
                       "[D-BUS Service]\nName=%s\nExec=%s\n" % (name, program))
        self.env["XDG_DESKTOP_PORTAL_DIR"] = portals
        return services

    def processes(self):
        """Every process of this desktop: those started here, and those with its runtime folder
        in their environment (the portals, the accessibility bus, XWayland)."""
        own = {child.pid for child in self.children if child.poll() is None}
        marker = ("XDG_RUNTIME_DIR=" + self.runtime).encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if marker in f.read().split(b"\0"):
                        own.add(int(entry))
            except OSError:
                continue
        return own

    def stop(self):
        pids = self.processes()
        for sig, grace in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 1.0)):
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + grace
            while time.monotonic() < deadline and reap_all():
                time.sleep(0.05)
            pids = self.processes()
            if not pids:
                break
        reap_all()


def read_text(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


def reap_all():
    """Reaps every ended child (adopted ones included); true while children remain."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return False
        if pid == 0:
            return True


def serve(folder, backend):
    if os.getuid() != 0:
        raise BedError("serve needs root")
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    bed = Bed(folder, backend)
    try:
        bed.start()
        while not stopping:
            reap_all()
            time.sleep(0.1)
    except (BedError, OSError, subprocess.SubprocessError) as error:
        with open(os.path.join(folder, "failed"), "w") as f:
            f.write(str(error) + "\n")
        print("bed: %s" % error, file=sys.stderr)
    finally:
        bed.stop()


def run(folder, argv):
    command = as_user(bed_user(), read_env(folder), argv, only=False)
    os.execvp(command[0], command)


def give(paths):
    user = bed_user()
    for path in paths:
        for root, folders, files in os.walk(path):
            for name in [root] + [os.path.join(root, n) for n in folders + files]:
                os.lchown(name, user.pw_uid, user.pw_gid)
        os.chmod(path, 0o755)


def main(argv):
    if len(argv) in (3, 6) and argv[1] == "serve" and argv[3:4] in ([], ["--backend"]):
        serve(os.path.realpath(argv[2]), tuple(argv[4:6]) or None)
    elif len(argv) >= 4 and argv[1] == "run":
        run(os.path.realpath(argv[2]), argv[3:])
    elif len(argv) >= 3 and argv[1] == "give":
        give(argv[2:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
