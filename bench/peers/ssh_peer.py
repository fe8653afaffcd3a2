"""The peers' SSH session to the benchmark's test sshd, at the peer's fastest reliable settings."""
from netmiko import ConnectHandler


def connect(port, user, key_file, known_hosts):
    return ConnectHandler(
        device_type="linux",
        host="127.0.0.1",
        port=int(port),
        username=user,
        use_keys=True,
        key_file=key_file,
        allow_agent=False,
        ssh_config_file=None,
        # The server's key is checked against the fixture's known_hosts, as our side does.
        ssh_strict=True,
        alt_host_keys=True,
        alt_key_file=known_hosts,
        fast_cli=True,
    )
