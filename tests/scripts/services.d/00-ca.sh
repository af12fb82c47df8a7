#!/usr/bin/env bash
# A throwaway test CA and one server certificate for localhost and
# 127.0.0.1 ... 127.0.0.9, shared by every TLS test server.
set -euo pipefail
action="$1"; state="$2"
[ "$action" = start ] || exit 0
d="$state/ca"; mkdir -p "$d"; cd "$d"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Sorvadel Test CA" \
  -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
san="DNS:localhost"; for i in 1 2 3 4 5 6 7 8 9; do san="$san,IP:127.0.0.$i"; done
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile ext.cnf -out server.pem 2>/dev/null
# A certificate for a name that no test connects to (host-name checks).
openssl req -newkey rsa:2048 -nodes -subj "/CN=other.invalid" -keyout other.key -out other.csr 2>/dev/null
printf 'subjectAltName=DNS:other.invalid\n' > other.cnf
openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile other.cnf -out other.pem 2>/dev/null
# A second throwaway CA that no test trusts, and a certificate from it for
# the same names as the server certificate (an unknown authority).
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Sorvadel Untrusted Test CA" \
  -keyout rogue-ca.key -out rogue-ca.pem -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout rogue.key -out rogue.csr 2>/dev/null
openssl x509 -req -in rogue.csr -CA rogue-ca.pem -CAkey rogue-ca.key -CAcreateserial -days 2 \
  -extfile ext.cnf -out rogue.pem 2>/dev/null
chmod 644 ./*.pem ./*.key
{
  echo "SORVADEL_TEST_CA=$d/ca.pem"
  echo "SORVADEL_TEST_CERT=$d/server.pem"
  echo "SORVADEL_TEST_KEY=$d/server.key"
  echo "SORVADEL_TEST_OTHER_CERT=$d/other.pem"
  echo "SORVADEL_TEST_OTHER_KEY=$d/other.key"
  echo "SORVADEL_TEST_ROGUE_CERT=$d/rogue.pem"
  echo "SORVADEL_TEST_ROGUE_KEY=$d/rogue.key"
} >> "$state/env"
