"""A cluster of test hosts on this machine, made and removed by the test that uses it.

Each host is a network namespace with a UTS and a mount namespace of its own: its own hostname,
its own /etc/hosts, its own /run, and its own sshd on its address with key-only login (keys made
for the run, known_hosts written here, StrictHostKeyChecking yes). The hosts are joined by a
bridge that lives in a namespace of its own: the root namespace gets no address and no route
into the test subnet, and no traffic leaves the namespaces. Everything is removed on every way
out: close(), the end of the interpreter, SIGTERM and SIGINT.
"""
import atexit
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time

SUBNET = "10.77.0"  # inside the namespaces only
MPI_PROCESS_NAMES = ("kalvex-bench-mp", "orted", "mpirun", "prterun", "prted")  # /proc/PID/comm, 15 characters


def _run(*command, check=True, **kw):
    out = subprocess.run(command, capture_output=True, text=True, **kw)
    if check and out.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: exit {out.returncode}: {out.stderr.strip()}")
    return out


def _kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass


def cluster_unavailable():
    """Why no cluster can be made here, or None."""
    if os.geteuid() != 0:
        return "test hosts need root (network, UTS and mount namespaces)"
    for program in ("ip", "nsenter", "unshare", "/usr/sbin/sshd", "ssh", "ssh-keygen", "nft", "mpirun"):
        if shutil.which(program) is None:
            return f"{program} is missing: scripts/install-deps installs it"
    probe = f"kxprobe{os.getpid()}"
    if _run("ip", "netns", "add", probe, check=False).returncode != 0:
        return "this machine lets no network namespace be made"
    _run("ip", "netns", "del", probe, check=False)
    with tempfile.TemporaryDirectory() as mountpoint:
        if _run("unshare", "--uts", "--mount", "--propagation", "private", "--", "sh", "-c",
                f"hostname kxprobe && mount -t tmpfs tmpfs {mountpoint}", check=False).returncode != 0:
            return "this machine lets no UTS and mount namespace with a tmpfs be made"
    return None


class Host:
    def __init__(self, cluster, index):
        self.cluster = cluster
        self.name = f"h{index}"
        self.address = f"{SUBNET}.{10 + index}"
        self.netns = f"{cluster.prefix}-{self.name}"
        self.port = f"{self.name}"  # its end of the link, in the bridge's namespace
        self.holder = None  # the process whose namespaces are the host's
        self.pid = None

    def command(self, *args):
        """A command line that runs inside this host."""
        return ["nsenter", "-t", str(self.pid), "--net", "--uts", "--mount", "--", *args]

    def run(self, *args, check=True, **kw):
        return _run(*self.command(*map(str, args)), check=check, **kw)

    def popen(self, *args, **kw):
        return subprocess.Popen(self.command(*map(str, args)), **kw)

    def pids(self, names=MPI_PROCESS_NAMES):
        """The processes of `names` running in this host's network namespace."""
        out = _run("ip", "netns", "pids", self.netns, check=False).stdout.split()
        found = []
        for pid in out:
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() in names:
                        found.append(int(pid))
            except OSError:
                pass
        return found


class Cluster:
    def __init__(self, count=3, limits=None):
        """`limits`: for a host's name, what its sshd, and so every process started on the host
        over ssh, runs under: "cpus", a list of processors (taskset), and "address_space", bytes
        (prlimit --as). Real clusters are not equal."""
        self.limits = limits or {}
        self.prefix = f"kx{os.getpid()}"
        self.dir = tempfile.mkdtemp(prefix="kalvex-cluster-")
        os.chmod(self.dir, 0o755)
        self.switch = f"{self.prefix}-sw"
        self.hosts = [Host(self, i) for i in range(1, count + 1)]
        self.made = []  # network namespaces made, for the teardown
        self.partitioned = set()
        self._closed = False
        atexit.register(self.close)
        self._previous = {s: signal.signal(s, self._on_signal) for s in (signal.SIGTERM, signal.SIGINT)}
        try:
            self._build()
        except BaseException:
            self.close()
            raise

    def _on_signal(self, number, frame):
        self.close()
        signal.signal(number, self._previous.get(number) or signal.SIG_DFL)
        os.kill(os.getpid(), number)

    # ----- set-up ------------------------------------------------------------------------

    def _file(self, name, text, mode=0o644):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def _build(self):
        _run("ip", "netns", "add", self.switch)
        self.made.append(self.switch)
        _run("ip", "-n", self.switch, "link", "add", "br0", "type", "bridge")
        _run("ip", "-n", self.switch, "link", "set", "br0", "up")
        hosts_file = self._file("hosts", "127.0.0.1 localhost\n" +
                                "".join(f"{h.address} {h.name}\n" for h in self.hosts))
        _run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(self.dir, "id"))
        with open(os.path.join(self.dir, "id.pub")) as f:
            self._file("authorized_keys", f.read(), 0o600)
        known = []
        for h in self.hosts:
            _run("ip", "netns", "add", h.netns)
            self.made.append(h.netns)
            _run("ip", "-n", self.switch, "link", "add", h.port, "type", "veth", "peer", "name", "eth0", "netns", h.netns)
            _run("ip", "-n", self.switch, "link", "set", h.port, "master", "br0", "up")
            _run("ip", "-n", h.netns, "addr", "add", f"{h.address}/24", "dev", "eth0")
            _run("ip", "-n", h.netns, "link", "set", "eth0", "up")
            _run("ip", "-n", h.netns, "link", "set", "lo", "up")
            ready = os.path.join(self.dir, f"{h.name}.ready")
            script = (f"hostname {h.name} && mount -t tmpfs -o mode=755 tmpfs /run && mkdir -p /run/sshd && "
                      f"mount --bind {hosts_file} /etc/hosts && touch {ready} && exec sleep infinity")
            h.holder = subprocess.Popen(["nsenter", f"--net=/run/netns/{h.netns}", "--", "unshare", "--uts", "--mount",
                                         "--propagation", "private", "--fork", "--", "sh", "-c", script],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 10
            while not os.path.exists(ready):
                if h.holder.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"host {h.name} did not start: {h.holder.stderr.read().decode().strip()}")
                time.sleep(0.02)
            h.pid = self._sleeper_of(h.holder.pid)
            key = os.path.join(self.dir, f"{h.name}_host_key")
            _run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key)
            with open(key + ".pub") as f:
                known.append(f"{h.name},{h.address} {' '.join(f.read().split()[:2])}\n")
            config = self._file(f"{h.name}_sshd_config", "\n".join([
                f"ListenAddress {h.address}", "Port 22", f"HostKey {key}",
                f"AuthorizedKeysFile {os.path.join(self.dir, 'authorized_keys')}", "PubkeyAuthentication yes",
                "PasswordAuthentication no", "KbdInteractiveAuthentication no", "PermitRootLogin prohibit-password",
                "UsePAM no", "StrictModes no", f"PidFile {os.path.join(self.dir, h.name + '_sshd.pid')}",
                "ClientAliveInterval 2", "ClientAliveCountMax 3", "LogLevel ERROR", ""]))
            limit = self.limits.get(h.name, {})
            under = []
            if "cpus" in limit:
                under += ["taskset", "-c", ",".join(map(str, limit["cpus"]))]
            if "address_space" in limit:
                under += ["prlimit", f"--as={limit['address_space']}"]
            h.run(*under, "/usr/sbin/sshd", "-f", config)
        self.known_hosts = self._file("known_hosts", "".join(known))
        self.ssh_config = self._file("ssh_config", "\n".join([
            "Host " + " ".join(h.name for h in self.hosts), "  User root",
            f"  IdentityFile {os.path.join(self.dir, 'id')}", "  IdentitiesOnly yes",
            f"  UserKnownHostsFile {self.known_hosts}", "  GlobalKnownHostsFile /dev/null",
            "  StrictHostKeyChecking yes", "  BatchMode yes", "  ConnectTimeout 5", "  LogLevel ERROR", ""]))

    @staticmethod
    def _sleeper_of(unshare_pid):
        """The process unshare --fork started (sh, exec'd into sleep): it holds the namespaces."""
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{unshare_pid}/task/{unshare_pid}/children") as f:
                    children = f.read().split()
                if children:
                    return int(children[0])
            except OSError:
                pass
            time.sleep(0.01)
        raise RuntimeError("the host's namespaces have no holder")

    # ----- use ---------------------------------------------------------------------------

    def ssh(self, source, target, *command):
        """A command run on `target` over ssh from `source`, as the job's launcher would."""
        return source.run("ssh", "-F", self.ssh_config, target.name, *command, check=False)

    def mpirun_options(self, slots):
        """mpirun's options for this cluster: the hosts with `slots` processes each, ssh with this
        cluster's keys, TCP on the test subnet only, no binding (the hosts share the processors)."""
        return ["--host", ",".join(f"{h.name}:{slots}" for h in self.hosts),
                "--mca", "plm_rsh_agent", f"ssh -F {self.ssh_config}",
                "--mca", "btl", "tcp,self", "--mca", "btl_tcp_if_include", f"{SUBNET}.0/24",
                "--mca", "oob_tcp_if_include", f"{SUBNET}.0/24", "--bind-to", "none"]

    def partition(self, host):
        """Cuts `host` off from the others: the bridge drops whatever enters or leaves its port."""
        table = f"kx{host.name}"
        _run("ip", "netns", "exec", self.switch, "nft", "add", "table", "bridge", table)
        _run("ip", "netns", "exec", self.switch, "nft", "add", "chain", "bridge", table, "forward",
             "{ type filter hook forward priority 0 ; policy accept ; }")
        for direction in ("iifname", "oifname"):
            _run("ip", "netns", "exec", self.switch, "nft", "add", "rule", "bridge", table, "forward", direction,
                 host.port, "drop")
        self.partitioned.add(host.name)

    def heal(self, host):
        if host.name in self.partitioned:
            _run("ip", "netns", "exec", self.switch, "nft", "delete", "table", "bridge", f"kx{host.name}", check=False)
            self.partitioned.discard(host.name)

    def slow_link(self, host, delay_ms):
        """Delays `host`'s link by `delay_ms` each way: its port moves to a bridge of its own,
        joined to the first through a tap, a VDE hub and wirefilter and a second tap (this kernel
        has no netem). Returns the undo."""
        sw = ["ip", "netns", "exec", self.switch]
        vde = os.path.join(self.dir, f"vde-{host.name}")
        _run("ip", "-n", self.switch, "link", "add", "brslow", "type", "bridge")
        _run("ip", "-n", self.switch, "link", "set", "brslow", "up")
        for tap, bridge in (("kxtapa", "brslow"), ("kxtapb", "br0")):
            _run("ip", "-n", self.switch, "tuntap", "add", "dev", tap, "mode", "tap")
            _run("ip", "-n", self.switch, "link", "set", tap, "master", bridge, "up")
        _run("ip", "-n", self.switch, "link", "set", host.port, "master", "brslow")
        _run(*sw, "setsid", "vde_switch", "--daemon", "--hub", "--tap", "kxtapa", "--sock", vde,
             "--pidfile", vde + ".pid")
        # As a daemon: in the foreground it reads commands from its standard input, and ends at its end.
        _run(*sw, "setsid", "wirefilter", "-v", f"{vde}:tap://kxtapb", "-d", str(delay_ms), "--daemon",
             "--pidfile", vde + "-filter.pid")

        def undo():
            _run("ip", "-n", self.switch, "link", "set", host.port, "master", "br0", check=False)
            for pid in _run("ip", "netns", "pids", self.switch, check=False).stdout.split():
                _kill(int(pid))
            for link in ("kxtapa", "kxtapb", "brslow"):
                _run("ip", "-n", self.switch, "link", "del", link, check=False)
        return undo

    def leftovers(self):
        """Kalvex and Open MPI processes still running on any host."""
        return {h.name: h.pids() for h in self.hosts if h.pids()}

    def session_dirs(self):
        """Open MPI's session directories of this cluster's hosts."""
        return [d for h in self.hosts for d in glob.glob(f"/tmp/ompi.{h.name}.*")]

    # ----- Slurm -------------------------------------------------------------------------

    def start_slurm(self, cpus):
        """A Slurm cluster on these hosts: slurmctld on the first, a slurmd on each, without
        munge (auth/none: the test hosts are this machine's own), PMIx for Open MPI, a TmpFS of
        each node's own. Returns the environment srun and sbatch need."""
        first = self.hosts[0]
        slurm = os.path.join(self.dir, "slurm")
        for sub in ("state", "spool", "tmp", "log"):
            os.makedirs(os.path.join(slurm, sub), exist_ok=True)
        for h in self.hosts:
            os.makedirs(os.path.join(slurm, "spool", h.name), exist_ok=True)
            os.makedirs(os.path.join(slurm, "tmp", h.name), exist_ok=True)
        names = ",".join(h.name for h in self.hosts)
        conf = self._file("slurm.conf", "\n".join([
            "ClusterName=kalvex-test", f"SlurmctldHost={first.name}({first.address})",
            "AuthType=auth/none", "CredType=cred/none", "SlurmUser=root", "SlurmdUser=root",
            "ProctrackType=proctrack/linuxproc", "TaskPlugin=task/none", "MpiDefault=pmix",
            "SelectType=select/cons_tres", "SelectTypeParameters=CR_CPU", "ReturnToService=2",
            f"StateSaveLocation={slurm}/state", f"SlurmdSpoolDir={slurm}/spool/%n", f"TmpFS={slurm}/tmp/%n",
            f"SlurmctldPidFile={slurm}/slurmctld.pid", f"SlurmdPidFile={slurm}/slurmd-%n.pid",
            f"SlurmctldLogFile={slurm}/log/slurmctld.log", f"SlurmdLogFile={slurm}/log/slurmd-%n.log",
            "SlurmctldTimeout=10", "SlurmdTimeout=10", "InactiveLimit=0", "MinJobAge=5", "KillWait=5",
            "MessageTimeout=5", "JobAcctGatherType=jobacct_gather/none", "AccountingStorageType=accounting_storage/none",
            "JobCompType=jobcomp/none", "SwitchType=switch/none", "LaunchParameters=use_interactive_step",
            *(f"NodeName={h.name} NodeAddr={h.address} CPUs={cpus} State=UNKNOWN" for h in self.hosts),
            f"PartitionName=test Nodes={names} Default=YES MaxTime=INFINITE State=UP OverSubscribe=YES", ""]))
        self.slurm_env = {"SLURM_CONF": conf}
        env = [f"SLURM_CONF={conf}"]
        first.run("env", *env, "slurmctld")
        for h in self.hosts:
            h.run("env", *env, "slurmd", "-N", h.name)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            state = first.run("env", *env, "sinfo", "-h", "-o", "%t", check=False).stdout.split()
            if state and all(s in ("idle", "mix", "alloc") for s in state):
                return self.slurm_env
            time.sleep(0.1)
        raise RuntimeError(f"Slurm's nodes did not come up: {state}")

    # ----- teardown ----------------------------------------------------------------------

    def close(self):
        if self._closed:
            return
        self._closed = True
        for netns in [self.switch] + [h.netns for h in self.hosts]:
            for pid in _run("ip", "netns", "pids", netns, check=False).stdout.split():
                _kill(int(pid))
        for h in self.hosts:
            if h.holder is not None:
                try:
                    h.holder.kill()
                    h.holder.wait(timeout=10)
                except (OSError, subprocess.TimeoutExpired):
                    pass
        for name in reversed(self.made):
            _run("ip", "netns", "del", name, check=False)
        for d in self.session_dirs():
            shutil.rmtree(d, ignore_errors=True)
        shutil.rmtree(self.dir, ignore_errors=True)
