#!/usr/bin/env bash
# Makes GOST R 34.10 certificate chains and revocation lists with openssl and its GOST engine, one
# folder per parameter set: root (self-signed CA), inter (CA signed by root), and signed by inter:
# ee (valid), expired (2020-01-01 .. 2021-01-01, UTCTime), future (2040-01-01 .. 2050-01-01, the end
# in GeneralizedTime), revoked (listed in crl.der, which inter signs); byee is signed by ee's key
# although ee is no CA; inter-expired is inter's key and name certified by root for 2020 only. All
# written as DER. rootv1 is root's name and key again in a version 1 certificate (no extensions); byloop
# is ee's key certified by loopA. Usage: make-gost-chains.sh OUTDIR
set -euo pipefail
out=$1
mkdir -p "$out"
cnf=$out/ca.cnf
cat > "$cnf" <<'CNF'
[ca]
default_ca = ca_default
[ca_default]
dir = $ENV::CADIR
database = $dir/index.txt
new_certs_dir = $dir/new
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = default
default_days = 365
default_crl_days = 30
policy = policy_any
unique_subject = no
x509_extensions = ee_ext
[policy_any]
commonName = supplied
[ee_ext]
basicConstraints = CA:FALSE
keyUsage = digitalSignature,nonRepudiation
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
[req]
distinguished_name = dn
[dn]
CNF

# name algorithm paramset
# (cp12B: a 2012 key on a CryptoPro set, whose parameters name the digest set explicitly)
sets="cpA:gost2001:A cpB:gost2001:B cpC:gost2001:C xchA:gost2001:XA xchB:gost2001:XB cp12B:gost2012_256:B
      tc256A:gost2012_256:TCA tc512A:gost2012_512:A tc512B:gost2012_512:B tc512C:gost2012_512:C"
if [ $# -ge 2 ]; then sets=$2; fi

make_set() {
  local name=$1 alg=$2 paramset=$3 d=$out/$1
  export CADIR=$d/ca
  mkdir -p "$d/ca/new"
  : > "$d/ca/index.txt"
  echo 1000 > "$d/ca/serial"
  echo 01 > "$d/ca/crlnumber"
  for k in root inter ee other loopA loopB; do
    openssl genpkey -engine gost -algorithm "$alg" -pkeyopt "paramset:$paramset" -out "$d/$k.key" 2>/dev/null
  done
  openssl req -engine gost -config "$cnf" -new -x509 -key "$d/root.key" -subj "/CN=Root $name" -days 3650 \
      -set_serial 1 -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -outform DER -out "$d/root.der" 2>/dev/null
  openssl req -engine gost -config "$cnf" -new -key "$d/root.key" -subj "/CN=Root $name" -out "$d/root.csr" 2>/dev/null
  openssl x509 -engine gost -req -in "$d/root.csr" -signkey "$d/root.key" -days 3650 -set_serial 3 \
      -outform DER -out "$d/rootv1.der" 2>/dev/null
  openssl req -engine gost -config "$cnf" -new -key "$d/inter.key" -subj "/CN=Inter $name" -out "$d/inter.csr" 2>/dev/null
  openssl x509 -engine gost -req -in "$d/inter.csr" -CA "$d/root.der" -CAform DER -CAkey "$d/root.key" \
      -set_serial 2 -days 3650 -extfile "$cnf" -extensions ca_ext -outform DER -out "$d/inter.der" 2>/dev/null
  openssl req -engine gost -config "$cnf" -new -key "$d/ee.key" -subj "/CN=User $name" -out "$d/ee.csr" 2>/dev/null
  openssl x509 -engine gost -inform DER -in "$d/inter.der" -out "$d/inter.pem" 2>/dev/null
  local sign="openssl ca -engine gost -config $cnf -batch -notext -cert $d/inter.pem -keyfile $d/inter.key -in $d/ee.csr"
  $sign -out "$d/ee.pem" 2>/dev/null
  $sign -startdate 200101000000Z -enddate 210101000000Z -out "$d/expired.pem" 2>/dev/null
  $sign -startdate 20400101000000Z -enddate 20500101000000Z -out "$d/future.pem" 2>/dev/null
  $sign -out "$d/revoked.pem" 2>/dev/null
  openssl ca -engine gost -config "$cnf" -cert "$d/inter.pem" -keyfile "$d/inter.key" \
      -revoke "$d/revoked.pem" 2>/dev/null
  openssl ca -engine gost -config "$cnf" -cert "$d/inter.pem" -keyfile "$d/inter.key" -gencrl \
      -out "$d/crl.pem" 2>/dev/null
  openssl crl -inform PEM -in "$d/crl.pem" -outform DER -out "$d/crl.der" 2>/dev/null
  openssl x509 -engine gost -req -in "$d/ee.csr" -CA "$d/ee.pem" -CAkey "$d/ee.key" -set_serial 77 -days 30 \
      -outform DER -out "$d/byee.der" 2>/dev/null
  mkdir -p "$d/rootca/new"
  : > "$d/rootca/index.txt"
  echo 2000 > "$d/rootca/serial"
  openssl x509 -inform DER -in "$d/root.der" -out "$d/root.pem" 2>/dev/null
  CADIR=$d/rootca openssl ca -engine gost -config "$cnf" -batch -notext -cert "$d/root.pem" -keyfile "$d/root.key" \
      -in "$d/inter.csr" -extensions ca_ext -startdate 200101000000Z -enddate 210101000000Z \
      -out "$d/inter-expired.pem" 2>/dev/null
  # Look-alikes: lookalike-root has root's name and another key (self-signed); forged names inter as its
  # issuer but is signed by that other key. loopA and loopB are CAs that issue each other.
  openssl req -engine gost -config "$cnf" -new -x509 -key "$d/other.key" -subj "/CN=Root $name" -days 3650 \
      -set_serial 1 -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -outform DER -out "$d/lookalike-root.der" 2>/dev/null
  openssl req -engine gost -config "$cnf" -new -x509 -key "$d/other.key" -subj "/CN=Inter $name" -days 3650 \
      -set_serial 2 -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -out "$d/lookalike-inter.pem" 2>/dev/null
  openssl x509 -engine gost -req -in "$d/ee.csr" -CA "$d/lookalike-inter.pem" -CAkey "$d/other.key" \
      -set_serial 4096 -days 30 -outform DER -out "$d/forged.der" 2>/dev/null
  for k in loopA loopB; do
    openssl req -engine gost -config "$cnf" -new -key "$d/$k.key" -subj "/CN=$k $name" -out "$d/$k.csr" 2>/dev/null
  done
  openssl req -engine gost -config "$cnf" -new -x509 -key "$d/loopB.key" -subj "/CN=loopB $name" -days 3650 \
      -set_serial 5 -out "$d/loopB-self.pem" 2>/dev/null
  openssl x509 -engine gost -req -in "$d/loopA.csr" -CA "$d/loopB-self.pem" -CAkey "$d/loopB.key" -set_serial 6 \
      -days 3650 -extfile "$cnf" -extensions ca_ext -out "$d/loopA.pem" 2>/dev/null
  openssl x509 -engine gost -req -in "$d/loopB.csr" -CA "$d/loopA.pem" -CAkey "$d/loopA.key" -set_serial 7 \
      -days 3650 -extfile "$cnf" -extensions ca_ext -outform DER -out "$d/loopB.der" 2>/dev/null
  openssl x509 -engine gost -req -in "$d/ee.csr" -CA "$d/loopA.pem" -CAkey "$d/loopA.key" -set_serial 8 \
      -days 30 -outform DER -out "$d/byloop.der" 2>/dev/null
  for c in ee expired future revoked inter-expired loopA; do
    openssl x509 -in "$d/$c.pem" -outform DER -out "$d/$c.der" 2>/dev/null
  done
}

pids=()
for s in $sets; do
  IFS=: read -r name alg paramset <<<"$s"
  make_set "$name" "$alg" "$paramset" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
