#!/usr/bin/env bash
# Dovecot with implicit TLS on 127.0.0.2:993 (and 10993, the port of
# SORVADEL_TEST_IMAP_OTHER_PORT), passwd-file users (password
# "secret") whose Maildirs live under STATE_DIR/dovecot/mail/<user>, owned by
# the mail uid 65534 so that tests running as root can seed them directly.
# One more user, unicodeuser, has a password with a non-ASCII letter and a
# blank (Dovecot compares the bytes the client sends). Each client's ID is
# logged ("ID sent: name=..."; the log's path is SORVADEL_TEST_IMAP_LOG).
# A second address, SORVADEL_TEST_IMAP_NOUIDPLUS_HOST (127.0.0.3), serves
# the same users without UIDPLUS among the capabilities, as servers without it
# do.
# When the web test server runs (05-web.sh), the same users can also sign in
# with AUTHENTICATE XOAUTH2 or OAUTHBEARER and an access token of its
# authorization server.
set -euo pipefail
action="$1"; state="$2"
d="$state/dovecot"
conf="$d/dovecot.conf"
# The benchmark reuses this server with its own address, user and name.
host="${SORVADEL_DOVECOT_HOST:-127.0.0.2}"
read -r -a users <<< "${SORVADEL_DOVECOT_USERS:-listuser clientuser loginuser extractuser extractuser2 extractuser3 proxyuser windowuser spareuser pipelineuser signinuser sessionuser leanuser leanuser2 cliuser cliresume clispan windowspan}"
instance="${SORVADEL_DOVECOT_INSTANCE:-sorvadel-test-dovecot}"
# The benchmark runs its own instance on that address: then there is none.
noplus_host="${SORVADEL_DOVECOT_NOUIDPLUS_HOST-127.0.0.3}"
[ "$noplus_host" != "$host" ] || noplus_host=""

case "$action" in
start)
  command -v dovecot >/dev/null || { echo "10-dovecot: dovecot not installed" >&2; exit 1; }
  mkdir -p "$d/base" "$d/state" "$d/mail"
  chmod 755 "$d" "$d/mail"
  : > "$d/passwd"
  unicode_password='Grüne Wiese'
  for u in "${users[@]}" unicodeuser; do
    if [ "$u" = unicodeuser ]; then
      echo "$u:{PLAIN}$unicode_password::::::" >> "$d/passwd"
    else
      echo "$u:{PLAIN}secret::::::" >> "$d/passwd"
    fi
    mkdir -p "$d/mail/$u/Maildir/cur" "$d/mail/$u/Maildir/new" "$d/mail/$u/Maildir/tmp"
  done
  chown -R 65534:65534 "$d/mail"
  chmod 644 "$d/passwd"

  # Browser sign-in: an oauth2 passdb for the two token mechanisms, checking
  # each token at the test authorization server. Dovecot only contacts it at
  # login time, but needs its address now, so the web server starts first.
  oauth_base="$(sed -n 's/^SORVADEL_TEST_OAUTH_BASE=//p' "$state/env" 2>/dev/null | tail -n 1)"
  mechanisms="plain login"
  oauth_passdb=""
  if [ -n "$oauth_base" ]; then
    mechanisms="plain login xoauth2 oauthbearer"
    # What Dovecot 2.3 does with this (read in its db-oauth2.c and tried):
    # - introspection_mode = post sends "token=...&client_id=&client_secret=&user=..."
    #   and reads the JSON reply; string, number and boolean members become
    #   fields ("active": true is the field active = "true").
    # - The defaults are active_attribute = active and active_value = true: a
    #   reply whose "active" is anything but true (or "true") is refused with
    #   "Provided token is not valid", as is {"active": false}. Without an
    #   "active" member the check is skipped. So RFC 7662's reply
    #   {"active": true, "username": "alice", ...} works as it is.
    # - username_attribute names the member that must equal the user of the
    #   SASL exchange (both lower-cased by the default username_format %Lu);
    #   a reply without it fails with "No username returned", a temporary
    #   failure ([UNAVAILABLE]) for the client rather than a refused login.
    # - An "expires_in" member must be a non-negative number ("Malformed
    #   number" otherwise), and a "token_type" member must be "Bearer".
    # - tls_ca_cert_file is the only authority trusted for the https URL; the
    #   test certificate names 127.0.0.5 as an IP address, which it accepts.
    # A refused token gets a "+ <base64 JSON>" challenge before the tagged NO:
    # {"status":"401","schemes":"bearer","scope":"mail"} for XOAUTH2 and
    # {"status":"invalid_token"} for OAUTHBEARER; the client answers it with
    # an empty line (or a single 0x01, base64 "AQ==", as RFC 7628 asks).
    cat > "$d/oauth2.conf.ext" <<OAUTH
introspection_mode = post
introspection_url = $oauth_base/introspect
username_attribute = username
tls_ca_cert_file = $state/ca/ca.pem
OAUTH
    chmod 644 "$d/oauth2.conf.ext"
    oauth_passdb="passdb {
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = $d/oauth2.conf.ext
}"
  fi
  listen="$host"
  noplus_listener=""
  noplus_local=""
  if [ -n "$noplus_host" ]; then
    listen="$host, $noplus_host"
    noplus_listener="inet_listener imaps_nouidplus {
    address = $noplus_host
    port = 993
    ssl = yes
  }"
    # Dovecot's own list after login, UIDPLUS taken out.
    noplus_local="local $noplus_host {
  protocol imap {
    imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES THREAD=REFS THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN NAMESPACE LIST-EXTENDED I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH LIST-STATUS BINARY MOVE LITERAL+ SPECIAL-USE
  }
}"
  fi
  cat > "$conf" <<CONF
base_dir = $d/base
state_dir = $d/state
instance_name = $instance
log_path = $d/dovecot.log
protocols = imap
listen = $listen
ssl = required
ssl_cert = <$state/ca/server.pem
ssl_key = <$state/ca/server.key
disable_plaintext_auth = no
auth_mechanisms = $mechanisms
# Failed logins are part of the tests: answer them without the usual delay
# (and without the growing per-address penalty, see service anvil below).
auth_failure_delay = 0
first_valid_uid = 1
mail_location = maildir:~/Maildir
# COMPRESS=DEFLATE (offered after login).
mail_plugins = \$mail_plugins zlib
imap_id_log = *
$oauth_passdb
passdb {
  driver = passwd-file
  mechanisms = plain login
  args = scheme=PLAIN $d/passwd
}
userdb {
  driver = static
  args = uid=65534 gid=65534 home=$d/mail/%u
}
protocol imap {
  mail_max_userip_connections = 200
  mail_plugins = \$mail_plugins imap_zlib
  # The commands of a user whose home holds a "rawlog" folder, as the
  # server read them (the lean reading test shows what was fetched).
  rawlog_dir = %h/rawlog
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
  # A second port, as a server of one's own may use.
  inet_listener imaps_other {
    address = $host
    port = 10993
    ssl = yes
  }
  $noplus_listener
}
$noplus_local
service anvil {
  chroot =
  # Without this every failed login from 127.0.0.1 makes the next answer
  # wait longer (2, 4, 8, then 15 s), whatever auth_failure_delay says.
  unix_listener anvil-auth-penalty {
    mode = 0
  }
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
    echo "SORVADEL_TEST_IMAP_OTHER_PORT=10993"
    [ -z "$noplus_host" ] || echo "SORVADEL_TEST_IMAP_NOUIDPLUS_HOST=$noplus_host"
    echo "SORVADEL_TEST_IMAP_MAILROOT=$d/mail"
    (IFS=,; echo "SORVADEL_TEST_IMAP_USERS=${users[*]}")
    echo "SORVADEL_TEST_IMAP_PASSWORD=secret"
    echo "SORVADEL_TEST_IMAP_UNICODE_USER=unicodeuser"
    echo "SORVADEL_TEST_IMAP_UNICODE_PASSWORD='$unicode_password'"
    echo "SORVADEL_TEST_IMAP_LOG=$d/dovecot.log"
    [ -z "$oauth_base" ] || echo "SORVADEL_TEST_IMAP_OAUTH=XOAUTH2,OAUTHBEARER"
  } >> "$state/env"
  ;;
stop)
  [ -f "$conf" ] && doveadm -c "$conf" stop 2>/dev/null || true
  ;;
esac
