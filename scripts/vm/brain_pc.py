#!/usr/bin/env python3
"""A Brain PC in a virtual machine: boots the cached Debian image (a throwaway overlay),
installs the kavrel-brain package in it as the README's "Run it on your Brain PC" says,
and checks from this side, through the one forwarded port and the token, what an owner
and the dashboard get from it. Run by scripts/vm-test, which builds the image and the
package; the guest reaches no network (QEMU's user network with restrict=on).
"""
import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

AGENT_TIMEOUT = 30
# The package's folder as the guest sees it (read-only, from this side), at the repository's
# root as the README's install command expects.
SHARE = ("mountpoint -q /srv/kavrel || { mkdir -p /srv/kavrel &&"
         " mount -t 9p -o trans=virtio,ro,version=9p2000.L share /srv/kavrel; } && cd /srv/kavrel")


class Failure(Exception):
    pass


def log(text):
    print(text, flush=True)


class Guest:
    """One QEMU process and its guest agent (JSON over a Unix socket)."""

    def __init__(self, image, work, share, port, accel):
        self.work = work
        self.console = os.path.join(work, "console.log")
        self.agent_path = os.path.join(work, "agent.sock")
        overlay = os.path.join(work, "overlay.qcow2")
        subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b",
                        os.path.join(image, "disk.raw"), overlay], check=True)
        cpus = "2"
        command = [
            "qemu-system-x86_64", "-nodefaults", "-no-user-config", "-display", "none",
            "-machine", "q35", "-smp", cpus, "-m", "1536",
            "-kernel", os.path.join(image, "vmlinuz"), "-initrd", os.path.join(image, "initrd.img"),
            "-append", "root=/dev/vda rw console=ttyS0 quiet apparmor=1 security=apparmor",
            "-drive", f"file={overlay},if=virtio,format=qcow2,cache=unsafe",
            "-netdev", f"user,id=net0,restrict=on,hostfwd=tcp:127.0.0.1:{port}-:8080",
            "-device", "virtio-net-pci,netdev=net0",
            "-chardev", f"socket,id=agent,path={self.agent_path},server=on,wait=off",
            "-device", "virtio-serial", "-device", "virtserialport,chardev=agent,name=org.qemu.guest_agent.0",
            "-virtfs", f"local,path={share},mount_tag=share,security_model=none,readonly=on",
            "-serial", f"file:{self.console}",
            "-device", "virtio-rng-pci",
        ]
        command += ["-accel", "kvm", "-cpu", "host"] if accel == "kvm" else \
            ["-accel", "tcg,thread=multi", "-cpu", "max"]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=open(os.path.join(work, "qemu.log"), "wb"),
                                        stderr=subprocess.STDOUT)
        self.sock = None
        self.buffer = b""
        self.sync_id = 0

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def _connect(self):
        if self.sock:
            self.sock.close()
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(5)
        self.sock.connect(self.agent_path)
        self.buffer = b""

    def _read_reply(self, deadline):
        while b"\n" not in self.buffer:
            self.sock.settimeout(max(0.1, deadline - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("agent socket closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line.lstrip(b"\xff"))

    def _sync(self, timeout):
        """guest-sync-delimited drops whatever a previous guest (or boot) left in the pipe."""
        self.sync_id += 1
        self.sock.sendall(b"\xff" + json.dumps(
            {"execute": "guest-sync-delimited", "arguments": {"id": self.sync_id}}).encode())
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read_reply(deadline)
            if reply.get("return") == self.sync_id:
                return

    def call(self, command, arguments=None, timeout=AGENT_TIMEOUT):
        message = {"execute": command}
        if arguments is not None:
            message["arguments"] = arguments
        self.sock.sendall(json.dumps(message).encode())
        reply = self._read_reply(time.monotonic() + timeout)
        if "error" in reply:
            raise Failure(f"guest agent {command}: {reply['error']}")
        return reply.get("return")

    def wait_agent(self, timeout):
        """Until the guest's agent answers (a boot, or a reboot, is over)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise Failure(f"QEMU ended with status {self.process.returncode}")
            try:
                self._connect()
                self._sync(3)
                return
            except (OSError, ConnectionError, ValueError):
                time.sleep(0.5)
        raise Failure(f"the guest agent did not answer within {timeout} s")

    def run(self, script, timeout=120, check=True):
        """A shell script as root in the guest: (status, output with stderr)."""
        started = self.call("guest-exec", {"path": "/bin/sh", "arg": ["-c", "exec 2>&1\n" + script],
                                           "capture-output": True})
        deadline = time.monotonic() + timeout
        while True:
            status = self.call("guest-exec-status", {"pid": started["pid"]})
            if status.get("exited"):
                break
            if time.monotonic() > deadline:
                raise Failure(f"still running after {timeout} s in the guest: {script}")
            time.sleep(0.2)
        output = base64.b64decode(status.get("out-data", "")).decode(errors="replace")
        code = status.get("exitcode", -1)
        if check and code != 0:
            raise Failure(f"in the guest, status {code}: {script}\n{output}")
        return code, output

    def out(self, script, timeout=120):
        return self.run(script, timeout)[1].strip()


class Api:
    """The Brain API through the forwarded port, as the dashboard asks it: over TLS, the key
    judged once by its pin (served_pin()) rather than by a certificate authority."""

    def __init__(self, port):
        self.port = port
        self.base = f"https://127.0.0.1:{port}"
        self.token = None
        self.pin = None  # once the pairing code's pin has been seen to be the served key's
        self.code = None  # that pairing code
        self.context = ssl.create_default_context()
        self.context.check_hostname = False
        self.context.verify_mode = ssl.CERT_NONE

    def served_pin(self):
        """The SHA-256 of the served certificate's public key (hex), as a pairing code holds it."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as raw:
            with self.context.wrap_socket(raw) as tls:
                certificate = tls.getpeercert(binary_form=True)
        public = subprocess.run("openssl x509 -inform DER -noout -pubkey | "
                                "openssl pkey -pubin -outform DER", shell=True, input=certificate,
                                capture_output=True, check=True).stdout
        return hashlib.sha256(public).hexdigest()

    def request(self, method, path, timeout=15):
        headers = {"Authorization": f"Bearer {self.token}"} if self.token else {}
        if method == "POST":
            headers["Content-Type"] = "application/json"
        request = urllib.request.Request(self.base + path, method=method, headers=headers,
                                         data=b"{}" if method == "POST" else None)
        try:
            with urllib.request.urlopen(request, timeout=timeout, context=self.context) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()
        except (OSError, urllib.error.URLError) as error:
            return None, str(error).encode()

    def answer(self, method, path, expect=200, naming=b""):
        """The body of an answer with status `expect` that holds `naming`; else a Failure."""
        status, body = self.request(method, path)
        if status != expect or naming not in body:
            wanted = f"{expect} naming {naming.decode()}" if naming else f"{expect}"
            raise Failure(f"{method} {path}: {status} {body[:300]!r}, not {wanted}")
        return body

    def json(self, method, path, expect=200):
        body = self.answer(method, path, expect)
        return json.loads(body) if body.strip() else None

    def wait_health(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            status, body = self.request("GET", "/health", timeout=3)
            if status == 200:
                return json.loads(body)
            time.sleep(0.5)
        raise Failure(f"GET /health did not answer 200 within {timeout} s ({status} {body[:200]!r})")


def poll(what, check, timeout=30, every=0.5):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"{what}: not within {timeout} s")
        time.sleep(every)


def control(api, path, what, shown, timeout):
    """A control route asked, then the guest watched until it shows what was asked."""
    api.json("POST", path)
    poll(what, shown, timeout)


class Run:
    def __init__(self, args):
        self.args = args
        self.results = []
        self.timings = {}

    def step(self, name, action):
        started = time.monotonic()
        try:
            note = action()
            self.results.append((name, True, note))
            log(f"PASS {name} ({time.monotonic() - started:.1f} s){': ' + note if note else ''}")
            return True
        except (Failure, KeyError, TypeError, ValueError, AttributeError) as failure:
            self.results.append((name, False, f"{type(failure).__name__}: {failure}"))
            log(f"FAIL {name} ({time.monotonic() - started:.1f} s): {failure}")
            return False


def history_points(api):
    now = time.time()
    iso = lambda t: time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(t))
    return api.json("GET", f"/metrics/hardware/history?from={iso(now - 3600)}&to={iso(now + 60)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True)
    parser.add_argument("--share", required=True, help="folder with packages/kavrel-brain_*.deb")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--accel", default="tcg")
    parser.add_argument("--dashboard", help="the dashboard's executable, for a screenshot")
    parser.add_argument("--screenshots", help="where the screenshot goes")
    parser.add_argument("--keep", action="store_true", help="leave the guest running at the end")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="kavrel-vm-")
    run = Run(args)
    started = time.monotonic()
    guest = boot(args, work, run)
    api = Api(args.port)
    try:
        checks(run, guest, api, args)
    except Failure as failure:
        log(f"FAIL (run stopped): {failure}")
        run.results.append(("run", False, str(failure)))
    finally:
        if args.keep:
            log(f"guest kept: agent {guest.agent_path}, console {guest.console}, port {args.port};"
                f" kill {guest.process.pid} to stop it")
        else:
            guest.stop()
    failed = [name for name, ok, _ in run.results if not ok]
    if failed:
        console = open(guest.console, errors="replace").read()[-4000:]
        log("---- guest console (end) ----\n" + console)
    log("timings: " + ", ".join(f"{k} {v:.0f} s" for k, v in run.timings.items()) +
        f", whole run {time.monotonic() - started:.0f} s")
    log(f"{len(run.results) - len(failed)} passed, {len(failed)} failed")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


def boot(args, work, run):
    """The guest up to multi-user. A KVM the processor seems to offer may still not run
    Debian's kernel (some virtual machines pass /dev/kvm on without it working): then TCG."""
    t0 = time.monotonic()
    for accel in [args.accel] + (["tcg"] if args.accel != "tcg" else []):
        guest = Guest(args.image, work, args.share, args.port, accel)
        try:
            guest.wait_agent(90 if accel == "kvm" else 240)
            break
        except Failure as failure:
            guest.stop()
            if accel == "tcg":
                raise
            log(f"no boot under {accel} ({failure}): TCG instead")
    args.accel = accel
    guest.out("systemctl is-system-running --wait >/dev/null || true", timeout=180)
    run.timings["boot"] = time.monotonic() - t0
    return guest


def checks(run, guest, api, args):
    boot_id = guest.out("cat /proc/sys/kernel/random/boot_id")
    log(f"booted in {run.timings['boot']:.0f} s ({args.accel}): "
        + guest.out("uname -r; systemctl --version | head -1; dpkg-query -W -f='${Version}' polkitd"
                    " docker.io").replace("\n", ", "))

    # 1. Install the package, as the README gives it, from the repository's root.
    def install():
        code, output = guest.run(SHARE + " && apt install -y ./packages/kavrel-brain_*.deb",
                                 timeout=300, check=False)
        if code != 0:
            raise Failure(f"apt install: status {code}\n{output}")
        guest.out("systemctl is-active kavrel-brain")
        token = guest.out("stat -c '%U:%G %a %s' /etc/kavrel-brain/token")
        if token != "root:kavrel-brain 640 64":
            raise Failure(f"token is {token}")
        for said in ("/etc/kavrel-brain/kavrel-brain.conf", "/etc/kavrel-brain/token"):
            if said not in output:
                raise Failure(f"the install does not say where {said} is:\n{output}")
        return "service active, token made"
    if not run.step("install the package", install):
        raise Failure("nothing to check without the package")
    api.token = guest.out("cat /etc/kavrel-brain/token")

    # 2. The config's lines as the README shows them, for this network (QEMU's user network
    # brings the host in as 10.0.2.2), then the polkit rule and the groups, then a restart.
    def configure():
        guest.out(
            "cd /etc/kavrel-brain && sed -i"
            " -e 's/^listen = .*/listen = 0.0.0.0:8080/'"
            " -e 's|^allow = .*|allow = 10.0.2.0/24|'"
            " -e 's/^services =.*/services = tick/'"
            " -e 's/^containers =.*/containers = web/'"
            " -e 's/^power = .*/power = on/'"
            " -e 's/^sample_interval = .*/sample_interval = 5/' kavrel-brain.conf"
            " && kavrel-brain --write-polkit-rule"
            " && usermod -aG docker kavrel-brain && usermod -aG systemd-journal kavrel-brain"
            " && systemctl restart kavrel-brain && systemctl is-active kavrel-brain")
        checked = guest.out("kavrel-brain --check-config | grep '^  polkit'")
        if "allows what this config opens" not in checked:
            raise Failure(f"--check-config on the rule just written: {checked}")
        return checked.strip() + "; " + guest.out("ls /etc/polkit-1/rules.d/ /usr/share/polkit-1/rules.d/ | tr '\\n' ' '")
    if not run.step("edit the config, write the polkit rule, add the groups, restart", configure):
        raise Failure("the service is not open to this side")

    def health():
        answer = api.wait_health(30)
        if answer.get("auth") != "bearer":
            raise Failure(f"/health: {answer}")
        api.token, token = None, api.token
        try:
            api.answer("GET", "/metrics/hardware/current", 401)
        finally:
            api.token = token
        return json.dumps(answer) + "; without the token 401"
    run.step("GET /health through the forwarded port", health)

    # The one command of the README's pairing: its code names the key the service serves (the
    # package made it at install) and the token.
    def pairing_code():
        code = guest.out("kavrel-brain pair")
        fields = code.split(":")
        if len(fields) != 5 or fields[0] != "kavrel-pair-1" or fields[3] != api.token:
            raise Failure(f"kavrel-brain pair printed {code!r}")
        served = api.served_pin()
        if fields[2] != served:
            raise Failure(f"the code's pin {fields[2]} is not the served key's {served}")
        key = guest.out("stat -c '%U:%G %a' /etc/kavrel-brain/tls.key")
        if key != "root:kavrel-brain 640":
            raise Failure(f"tls.key is {key}")
        api.pin = served
        api.code = code
        return f"{fields[0]}:{fields[1]}:<pin>:<token>:{fields[4]}, the pin that of the key served"
    run.step("sudo kavrel-brain pair: the code of the key served", pairing_code)

    def metrics():
        current = api.json("GET", "/metrics/hardware/current")
        mem_kb = int(guest.out("awk '/^MemTotal:/ {print $2}' /proc/meminfo"))
        total = current["ram"]["total"]
        if total != mem_kb * 1024:
            raise Failure(f"RAM total {total}, the guest has {mem_kb} kB")
        cores = int(guest.out("nproc"))
        if current["cpu"]["cores"] != cores:
            raise Failure(f"cores {current['cpu']['cores']}, the guest has {cores}")
        mounts = [d["mountpoint"] for d in current["disk"]]
        if "/" not in mounts:
            raise Failure(f"disks: {mounts}")
        processes = [p["name"] for p in current["top_cpu_processes"]]
        return f"RAM {total} B, {cores} cores, disks {mounts}, busiest {processes}"
    run.step("live metrics are the guest's", metrics)

    def prometheus():
        body = api.answer("GET", "/metrics")
        text = body.decode()
        mem_kb = guest.out("awk '/^MemTotal:/ {print $2}' /proc/meminfo")
        if not re.search(rf"^\S*memory\S*total\S* {int(mem_kb) * 1024}(\.0)?$", text, re.M):
            raise Failure(f"/metrics: no memory total of {mem_kb} kB in\n{text[:1500]}")
        # A real machine's series, as Prometheus' own linter judges them.
        lint = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True)
        if lint.returncode != 0 or lint.stdout.strip() or lint.stderr.strip():
            raise Failure(f"promtool check metrics: {(lint.stdout + lint.stderr).decode()}\n{text[:1500]}")
        return f"{len(text.splitlines())} lines, promtool check metrics clean"
    run.step("GET /metrics", prometheus)

    def service_control():
        listed = api.json("GET", "/services/list")["services"]
        if [s["name"] for s in listed] != ["tick"]:
            raise Failure(f"/services/list: {listed}")
        active = lambda: guest.run("systemctl is-active tick", check=False)[1].strip()
        for action, state in (("stop", "inactive"), ("start", "active")):
            control(api, f"/services/tick/{action}", f"tick {state}", lambda: active() == state, 20)
        body = api.answer("POST", "/services/systemd-journald/stop", 403)
        return f"stopped and started through polkit; a unit not opened: 403 {body.decode()}"
    run.step("a real unit stopped and started", service_control)

    def polkit_refusals():
        # The rule from a config that opens nothing, as when the owner has not run the command
        # again after editing the config: polkit refuses, and the answers say it was polkit.
        guest.out("sed -e 's/^services =.*/services =/' -e 's/^power = .*/power = off/'"
                  " /etc/kavrel-brain/kavrel-brain.conf > /root/closed.conf &&"
                  " kavrel-brain --config /root/closed.conf --write-polkit-rule >/dev/null")
        try:
            refusals = [api.answer("POST", path, 403, b"polkit")
                        for path in ("/services/tick/stop", "/system/reboot")]
            checked = guest.out("kavrel-brain --check-config | grep '^  polkit'")
            if "is not the rule of this config" not in checked:
                raise Failure(f"--check-config with a rule from another config: {checked}")
        finally:
            guest.out("kavrel-brain --write-polkit-rule >/dev/null")
        if guest.out("systemctl is-active tick") != "active":
            raise Failure("tick was stopped")
        return "; ".join(f"403 {body.decode()}" for body in refusals)
    run.step("refusals by polkit say so", polkit_refusals)

    def service_logs():
        first = api.json("GET", "/services/tick/logs?lines=5")
        messages = [line["message"] for line in first["logs"]]
        # The lines journalctl gives for the unit (its own and systemd's about it), in order.
        journal = guest.out("journalctl -u tick -n 30 -o cat").splitlines()
        at = journal.index(messages[0]) if messages and messages[0] in journal else -1
        if len(messages) != 5 or journal[at:at + 5] != messages or not any(m.startswith("tick ") for m in messages):
            raise Failure(f"logs: {messages}; journalctl -u tick: {journal[-8:]}")
        time.sleep(5)
        later = api.json("GET", "/services/tick/logs?after=" + urllib.request.quote(first["cursor"], safe=""))
        followed = [line["message"] for line in later["logs"]]
        journal = guest.out("journalctl -u tick -n 30 -o cat").splitlines()
        if not followed or journal[journal.index(messages[-1]) + 1:][:len(followed)] != followed:
            raise Failure(f"followed after {messages[-1]!r}: {followed}; journalctl -u tick: {journal[-8:]}")
        return f"{messages[-1]!r}, then {len(followed)} new lines followed, as journalctl -u shows them"
    run.step("its real journal read and followed", service_logs)

    def containers():
        # Both end on SIGTERM (a shell as PID 1 would not), so that stop and reboot do not wait
        # out Docker's 10 s.
        guest.out("docker import /opt/kavrel-vm/busybox.tar busybox:local >/dev/null &&"
                  " for name in web other; do docker run -d --pull never --name $name busybox:local"
                  " sh -c 'trap \"exit 0\" TERM; while :; do echo served; sleep 1; done' >/dev/null; done",
                  timeout=120)
        listed = api.json("GET", "/docker/containers")["containers"]
        web = [c for c in listed if c["name"] == "web" and c["state"] == "running"]
        if len(listed) != 1 or not web:
            raise Failure(f"/docker/containers (only web is open): {listed}")
        running = lambda: guest.out("docker inspect -f '{{.State.Running}}' web")
        for action, state in (("stop", "false"), ("start", "true")):
            control(api, f"/docker/web/{action}", f"web running {state}", lambda: running() == state, 30)
        logs = api.json("GET", "/docker/web/logs")
        if "served" not in logs["logs"]:
            raise Failure(f"container logs: {json.dumps(logs)[:300]}")
        return f"listed {web[0]['name']} ({web[0]['image']}), stopped, started, {len(logs['logs'])} lines of logs"
    run.step("a real container listed, stopped, started, its logs read", containers)

    def sandbox():
        output = guest.out("systemd-analyze security kavrel-brain.service | tail -1")
        run.timings_score = output
        denials = guest.run("journalctl -k -b | grep -i 'apparmor=\"DENIED\"\\|audit.*kavrel' || true")[1]
        return output + (f"; kernel says: {denials.strip()}" if denials.strip() else "; no denial in the kernel log")
    run.step("systemd-analyze security in the running guest", sandbox)

    def refused_config():
        guest.out("cp /etc/kavrel-brain/kavrel-brain.conf /root/good.conf &&"
                  " echo 'sample_interval = soon' >> /etc/kavrel-brain/kavrel-brain.conf")
        guest.run("systemctl restart kavrel-brain", check=False)
        time.sleep(8)  # past the unit's RestartSec: it would have been started again
        shown = guest.out("systemctl show -p ActiveState -p NRestarts -p ExecMainStatus kavrel-brain"
                          " | sort | tr '\\n' ' '")
        status = guest.run("systemctl status kavrel-brain --no-pager -n 3", check=False)[1]
        guest.out("cp /root/good.conf /etc/kavrel-brain/kavrel-brain.conf && systemctl restart kavrel-brain")
        if shown.split() != ["ActiveState=failed", "ExecMainStatus=78", "NRestarts=0"]:
            raise Failure(f"after a bad line: {shown}\n{status}")
        if "sample_interval" not in status:
            raise Failure(f"systemctl status does not say why:\n{status}")
        api.wait_health(30)
        return shown + "; " + [l for l in status.splitlines() if "sample_interval" in l][0].strip()
    run.step("a bad line in the config stops the service for good, saying why", refused_config)

    if args.dashboard:
        run.step("the real dashboard shows the guest", lambda: dashboard(args, api, guest))

    def reboot():
        before = history_points(api)
        if not before:
            poll("a stored sample", lambda: history_points(api), 20)
            before = history_points(api)
        # A log view left open across the reboot follows on from its cursor into the new boot.
        cursor = api.json("GET", "/services/tick/logs?lines=1")["cursor"]
        api.json("POST", "/system/reboot")
        t = time.monotonic()
        poll("the guest rebooted", lambda: reboot_seen(guest, boot_id), 240, every=2)
        run.timings["reboot"] = time.monotonic() - t
        api.wait_health(120)
        guest.out("systemctl is-active kavrel-brain")
        after = history_points(api)
        kept = [p for p in before if p in after]
        if len(kept) < len(before):
            raise Failure(f"{len(before)} samples before the reboot, {len(kept)} of them after")
        followed = poll("the new boot's tick lines after the old cursor", lambda: [
            line["message"] for line in api.json(
                "GET", "/services/tick/logs?after=" + urllib.request.quote(cursor, safe=""))["logs"]
            if line["message"] == "tick 1"], 30)
        return (f"rebooted in {run.timings['reboot']:.0f} s, service back, {len(before)} samples"
                f" kept, its journal followed into the new boot ({followed[0]!r})")
    run.step("a reboot through logind", reboot)

    def upgrade_disabled():
        token = guest.out("cat /etc/kavrel-brain/token")
        guest.out("systemctl disable --now kavrel-brain 2>/dev/null")
        code, output = guest.run(SHARE + " && apt install -y --reinstall ./packages/kavrel-brain_*.deb",
                                 timeout=300, check=False)
        if code:
            raise Failure(output)
        enabled = guest.run("systemctl is-enabled kavrel-brain", check=False)[1].strip()
        active = guest.run("systemctl is-active kavrel-brain", check=False)[1].strip()
        if enabled != "disabled" or active == "active":
            raise Failure(f"after the upgrade: {enabled}, {active}")
        if guest.out("cat /etc/kavrel-brain/token") != token:
            raise Failure("token replaced")
        return f"{enabled}, {active}, token kept"
    run.step("an upgrade over a disabled service", upgrade_disabled)

    def purge():
        code, output = guest.run("apt purge -y kavrel-brain", timeout=300, check=False)
        if code:
            raise Failure(output)
        left = guest.out(
            "ls -d /etc/kavrel-brain /var/lib/kavrel-brain /etc/polkit-1/rules.d/*kavrel* 2>/dev/null;"
            " find / -xdev \\( -user kavrel-brain -o -group kavrel-brain \\) 2>/dev/null;"
            " systemctl list-unit-files 'kavrel-brain*' --no-legend 2>/dev/null;"
            " id -Gn kavrel-brain 2>/dev/null | tr ' ' '\\n' | grep -vx kavrel-brain || true")
        if left:
            raise Failure(f"left after purge:\n{left}\n{output}")
        return "nothing left" + (": " + output.strip().splitlines()[-1] if output.strip() else "")
    run.step("purge leaves nothing of the package", purge)


def reboot_seen(guest, boot_id):
    try:
        guest.wait_agent(5)
        return guest.out("cat /proc/sys/kernel/random/boot_id", timeout=10) != boot_id
    except (Failure, OSError, ConnectionError):
        return False


def dashboard(args, api, guest):
    """The real dashboard program, as built, paired as the README says (the line `kavrel-brain
    pair` printed, typed into "Pair with Brain PC"), finds the guest where its built-in address
    points (the forwarded port) and connects over TLS to the pinned key."""
    if not api.code:
        raise Failure("no pairing code (sudo kavrel-brain pair failed)")
    home = tempfile.mkdtemp(prefix="kavrel-vm-dashboard-")
    shot = os.path.join(args.screenshots, "brain-vm.png")
    os.makedirs(args.screenshots, exist_ok=True)
    env = dict(os.environ, XDG_CONFIG_HOME=home, QT_QPA_PLATFORM="xcb",
               QT_QUICK_CONTROLS_STYLE="Material")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dashboard-shot.sh")
    result = subprocess.run(["bash", script, args.dashboard, shot, api.code], env=env,
                            capture_output=True, text=True, timeout=120)
    # The dashboard keeps the pin only after the guest answered a read with the code's token
    # over TLS to that key.
    config = os.path.join(home, "kavrel-admin")
    kept = sorted(os.listdir(config)) if os.path.isdir(config) else []
    pin = open(os.path.join(config, "brain-pin")).read().strip() if "brain-pin" in kept else None
    shutil.rmtree(home, ignore_errors=True)
    if result.returncode != 0:
        raise Failure(f"dashboard: {result.stdout}{result.stderr}")
    if pin != api.pin:
        raise Failure(f"the dashboard kept no pairing of the served key (its config: {kept}, pin"
                      f" {pin}); see {shot}")
    return f"paired through its dialog ({', '.join(kept)} kept), wrote {shot}"


if __name__ == "__main__":
    sys.exit(main())
