#!/usr/bin/env bash
# Dovecot with implicit TLS on 127.0.0.2:993, passwd-file users (password
# "secret") whose Maildirs live under STATE_DIR/dovecot/mail/<user>, owned by
# the mail uid 65534 so that tests running as root can seed them directly.
set -euo pipefail
action="$1"; state="$2"
d="$state/dovecot"
conf="$d/dovecot.conf"
# The benchmark reuses this server with its own address, user and name.
host="${SORVADEL_DOVECOT_HOST:-127.0.0.2}"
read -r -a users <<< "${SORVADEL_DOVECOT_USERS:-listuser clientuser loginuser extractuser extractuser2 extractuser3 proxyuser windowuser spareuser pipelineuser}"
instance="${SORVADEL_DOVECOT_INSTANCE:-sorvadel-test-dovecot}"

case "$action" in
start)
  command -v dovecot >/dev/null || { echo "10-dovecot: dovecot not installed" >&2; exit 1; }
  mkdir -p "$d/base" "$d/state" "$d/mail"
  chmod 755 "$d" "$d/mail"
  : > "$d/passwd"
  for u in "${users[@]}"; do
    echo "$u:{PLAIN}secret::::::" >> "$d/passwd"
    mkdir -p "$d/mail/$u/Maildir/cur" "$d/mail/$u/Maildir/new" "$d/mail/$u/Maildir/tmp"
  done
  chown -R 65534:65534 "$d/mail"
  chmod 644 "$d/passwd"
  cat > "$conf" <<CONF
base_dir = $d/base
state_dir = $d/state
instance_name = $instance
log_path = $d/dovecot.log
protocols = imap
listen = $host
ssl = required
ssl_cert = <$state/ca/server.pem
ssl_key = <$state/ca/server.key
disable_plaintext_auth = no
auth_mechanisms = plain login
# Failed logins are part of the tests: answer them without the usual delay.
auth_failure_delay = 0
first_valid_uid = 1
mail_location = maildir:~/Maildir
passdb {
  driver = passwd-file
  args = scheme=PLAIN $d/passwd
}
userdb {
  driver = static
  args = uid=65534 gid=65534 home=$d/mail/%u
}
protocol imap {
  mail_max_userip_connections = 200
}
service imap-login {
  chroot =
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    address = $host
    port = 993
    ssl = yes
  }
}
service anvil {
  chroot =
}
CONF
  dovecot -c "$conf"
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/$host/993") 2>/dev/null; then break; fi
    sleep 0.1
  done
  (exec 3<>"/dev/tcp/$host/993") 2>/dev/null || { echo "10-dovecot: not listening" >&2; cat "$d/dovecot.log" >&2 || true; exit 1; }
  {
    echo "SORVADEL_TEST_IMAP_HOST=$host"
    echo "SORVADEL_TEST_IMAP_MAILROOT=$d/mail"
    (IFS=,; echo "SORVADEL_TEST_IMAP_USERS=${users[*]}")
    echo "SORVADEL_TEST_IMAP_PASSWORD=secret"
  } >> "$state/env"
  ;;
stop)
  [ -f "$conf" ] && doveadm -c "$conf" stop 2>/dev/null || true
  ;;
esac
