#!/usr/bin/env bash
# Signs a release: Authenticode signatures (SHA-256, osslsigncode) on Windows PE files, and a
# detached ASCII-armoured OpenPGP signature (gpg) on SHA256SUMS. release.sh runs it; so can
# an operator.
#
#   sign_release.sh check-code KEY_OPTIONS [--timestamp URL]
#                        refuse unusable key material or timestamp server, or exit 0
#   sign_release.sh sign-code KEY_OPTIONS [--timestamp URL] FILE...   sign each file in place
#   sign_release.sh check-gpg ID                        refuse a secret key that cannot sign
#   sign_release.sh sign-sums ID SHA256SUMS             write SHA256SUMS.asc beside it
#   sign_release.sh same-unsigned SIGNED_ZIP UNSIGNED_ZIP
#                        the zips hold the same members; PE files equal once unsigned
#   sign_release.sh same-unsigned-file SIGNED UNSIGNED   the same for one PE file
#   sign_release.sh holds-signed ZIP UNSIGNED_FOLDER
#                        every PE file of the zip is signed and, once unsigned, the file of
#                        its name in the folder; every file of the folder is in the zip
#
# KEY_OPTIONS: --sign-cert FILE --sign-key FILE (PEM), or --sign-pkcs12 FILE; with
# --sign-pass-file FILE, or the password in the environment variable WATCHLIST_SIGN_PASSWORD
# (none of either: the key is not encrypted). The password is never put on a command line:
# the tools read it from a file, and one from the environment goes into a mode-600 file in a
# private temporary folder that is removed on every way out; the variable is taken out of the
# environment before the script starts any program. check-code ends with a trial:
# osslsigncode signs a tiny program (scripts/trial_pe.py) with the key, and timestamps it
# when a server is given, exactly as the release's files will be signed.
# ID: whatever gpg's --local-user takes (a fingerprint, a long key id, a user id or an
# e-mail address), so long as it names one secret key.
# Exit status: 0 done, 1 a signature or a comparison failed, 2 refused (a missing program,
# key material, a timestamp server), 3 usage.
set -euo pipefail
# Before any program starts, the password leaves the environment: kept in a variable of this
# shell alone until settle_password writes it to its file.
env_password=${WATCHLIST_SIGN_PASSWORD:-}
unset WATCHLIST_SIGN_PASSWORD
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
cert="" key="" pkcs12="" pass_file="" timestamp=""
private=""
# A timestamp server answers within a second or two; these bounds only keep one that never
# does from holding the release: osslsigncode itself waits for its answer without end.
timestamp_connect_seconds=10
timestamp_answer_seconds=30
# One real signing: the file's own hashing and, with a server, its countersignature.
sign_file_seconds=120

cleanup() {
  if [ -n "$private" ]; then rm -rf "$private"; fi
}
trap cleanup EXIT

usage() {
  sed -n '6,16s/^# \{0,1\}/usage: /p' "$0" >&2
  exit 3
}

refuse() {
  echo "sign: refused: $*" >&2
  exit 2
}

# Refuses when a program that signing needs is not installed.
require_programs() {
  local program
  for program in "$@"; do
    command -v "$program" >/dev/null 2>&1 ||
      refuse "$program is not installed (scripts/setup.sh installs it)"
  done
}

make_private_dir() {
  if [ -z "$private" ]; then
    private=$(mktemp -d "${TMPDIR:-/tmp}/watchlist-sign.XXXXXX")
    chmod 700 "$private"
  fi
}

parse_key_options() {
  rest=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --sign-cert) cert=${2:?--sign-cert needs a FILE}; shift 2 ;;
      --sign-key) key=${2:?--sign-key needs a FILE}; shift 2 ;;
      --sign-pkcs12) pkcs12=${2:?--sign-pkcs12 needs a FILE}; shift 2 ;;
      --sign-pass-file) pass_file=${2:?--sign-pass-file needs a FILE}; shift 2 ;;
      --timestamp) timestamp=${2:?--timestamp needs a URL}; shift 2 ;;
      --) shift; rest+=("$@"); break ;;
      *) rest+=("$1"); shift ;;
    esac
  done
}

readable_file() {
  local what=$1 file=$2
  [ -e "$file" ] || refuse "the $what $file is missing"
  [ -f "$file" ] && [ -r "$file" ] || refuse "the $what $file is not readable"
}

# A password from the environment is written to a private file, which the tools read.
settle_password() {
  if [ -n "$pass_file" ]; then
    readable_file "password file" "$pass_file"
  elif [ -n "$env_password" ]; then
    make_private_dir
    pass_file=$private/password
    (umask 077 && printf '%s\n' "$env_password" >"$pass_file")
  fi
  env_password=""
}

# openssl's -passin argument: the file's name, or an empty password for a key without one.
openssl_passin() {
  if [ -n "$pass_file" ]; then echo "file:$pass_file"; else echo "pass:"; fi
}

# Refuses, with the reason, key material that could not sign code; leaves the certificate in
# $private/cert.pem for the purpose check.
check_code_key() {
  local passin cert_public key_public
  passin=$(openssl_passin)
  make_private_dir
  if [ -n "$pkcs12" ]; then
    [ -z "$cert$key" ] || refuse "give --sign-pkcs12, or --sign-cert with --sign-key, not both"
    readable_file "PKCS#12 file" "$pkcs12"
    settle_password
    passin=$(openssl_passin)
    openssl pkcs12 -in "$pkcs12" -passin "$passin" -noout 2>/dev/null ||
      refuse "the PKCS#12 file $pkcs12 does not open with the password given (wrong password, or not PKCS#12)"
    # The private key goes through a pipe only, never into a file.
    key_public=$(openssl pkcs12 -in "$pkcs12" -passin "$passin" -nocerts -nodes 2>/dev/null |
                 openssl pkey -pubout 2>/dev/null) ||
      refuse "the PKCS#12 file $pkcs12 holds no private key"
    # The key's own certificate is the one marked as such (-clcerts), not a CA's beside it.
    openssl pkcs12 -in "$pkcs12" -passin "$passin" -nokeys -clcerts 2>/dev/null |
      openssl x509 -out "$private/cert.pem" 2>/dev/null ||
      refuse "the PKCS#12 file $pkcs12 holds no certificate of its key"
    cert_public=$(openssl x509 -in "$private/cert.pem" -noout -pubkey)
    [ "$cert_public" = "$key_public" ] ||
      refuse "the PKCS#12 file $pkcs12 holds a key that is not its certificate's key"
  else
    [ -n "$cert" ] && [ -n "$key" ] || refuse "signing needs --sign-cert and --sign-key, or --sign-pkcs12"
    readable_file "certificate" "$cert"
    readable_file "key" "$key"
    settle_password
    passin=$(openssl_passin)
    openssl x509 -in "$cert" -out "$private/cert.pem" 2>/dev/null ||
      refuse "the certificate $cert is not a PEM certificate"
    openssl pkey -in "$key" -passin "$passin" -noout 2>/dev/null ||
      refuse "the key $key does not open with the password given (wrong password, or not a PEM key)"
    cert_public=$(openssl x509 -in "$private/cert.pem" -noout -pubkey)
    key_public=$(openssl pkey -in "$key" -passin "$passin" -pubout 2>/dev/null)
    [ "$cert_public" = "$key_public" ] || refuse "the key $key is not the certificate's key"
  fi
  openssl x509 -in "$private/cert.pem" -noout -ext extendedKeyUsage 2>/dev/null |
    grep -q 'Code Signing' ||
    refuse "the certificate has no code-signing purpose (extendedKeyUsage codeSigning)"
  openssl x509 -in "$private/cert.pem" -noout -checkend 0 >/dev/null ||
    refuse "the certificate has expired"
  local not_before
  not_before=$(openssl x509 -in "$private/cert.pem" -noout -startdate | cut -d= -f2)
  [ "$(date -d "$not_before" +%s)" -le "$(date +%s)" ] ||
    refuse "the certificate is not valid before $not_before"
}

# Sets sign_args to osslsigncode's arguments that sign the file $1 into $2: the same for the
# trial and for the release's files.
set_sign_args() {
  sign_args=(sign -h sha256 -in "$1" -out "$2")
  if [ -n "$pkcs12" ]; then
    sign_args+=(-pkcs12 "$pkcs12")
  else
    sign_args+=(-certs "$cert" -key "$key")
  fi
  if [ -n "$pass_file" ]; then sign_args+=(-readpass "$pass_file"); fi
  if [ -n "$timestamp" ]; then sign_args+=(-ts "$timestamp"); fi
}

# Refuses a timestamp URL that osslsigncode could not use, and a server that cannot be
# reached: its host must resolve and take a connection on its port within a few seconds.
# Through a proxy (http_proxy, https_proxy) only the trial signing can tell.
check_timestamp_server() {
  local scheme authority host port proxy reason
  [[ $timestamp =~ ^(https?)://([^/?#]+)([/?].*)?$ ]] ||
    refuse "the timestamp server $timestamp is not an http:// or https:// URL"
  scheme=${BASH_REMATCH[1]} authority=${BASH_REMATCH[2]}
  if [[ $authority =~ ^\[([0-9A-Fa-f:.]+)\](:([0-9]+))?$ ]] ||
     [[ $authority =~ ^([^:@]+)(:([0-9]+))?$ ]]; then
    host=${BASH_REMATCH[1]} port=${BASH_REMATCH[3]}
  else
    refuse "the timestamp server $timestamp has no host[:port] of the right form"
  fi
  if [ -z "$port" ]; then
    if [ "$scheme" = https ]; then port=443; else port=80; fi
  fi
  [ "$((10#$port))" -ge 1 ] && [ "$((10#$port))" -le 65535 ] ||
    refuse "the timestamp server $timestamp has a port outside 1 to 65535"
  if [ "$scheme" = https ]; then proxy=${https_proxy:-${HTTPS_PROXY:-}}
  else proxy=${http_proxy:-${HTTP_PROXY:-}}; fi
  [ -z "$proxy" ] || return 0
  if ! reason=$(timeout "$timestamp_connect_seconds" \
                  bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$host" "$((10#$port))" 2>&1); then
    if [ -z "$reason" ]; then
      refuse "the timestamp server $timestamp took no connection within" \
        "$timestamp_connect_seconds s"
    fi
    reason=$(head -n 1 <<<"$reason")
    refuse "the timestamp server $timestamp cannot be reached: ${reason##*: }"
  fi
}

# osslsigncode's reasons for a failed signing, from its output in the file $1, on one line:
# its own messages, and the network's and the HTTP client's reasons from OpenSSL's errors.
signing_failure_reasons() {
  awk -F: '
    /^(Connecting to |Failed$|Succeeded$|Use the "-t" option|Unable to set unauth)/ { next }
    /^[0-9A-F]+:error:[0-9A-F]+:/ {
      if ($4 != "HTTP routines" && $4 != "system library") next
      text = $6
      if ($9 != "") text = text " (" $9 ")"
    }
    !/^[0-9A-F]+:error:/ { text = $0 }
    text != "" && !(text in seen) { seen[text] = 1; out = out (out == "" ? "" : "; ") text }
    { text = "" }
    END { print out }' "$1"
}

# Signs a tiny program with the key, and the timestamp server when one is given, as the
# release's files will be signed: what osslsigncode cannot do with them shows here, before
# anything is built.
trial_signing() {
  local status=0 reasons
  make_private_dir
  python3 "$here/trial_pe.py" "$private/trial.exe"
  set_sign_args "$private/trial.exe" "$private/trial-signed.exe"
  timeout "$timestamp_answer_seconds" osslsigncode "${sign_args[@]}" >"$private/trial.log" 2>&1 ||
    status=$?
  [ "$status" -ne 0 ] || return 0
  if [ "$status" -eq 124 ] && [ -n "$timestamp" ]; then
    refuse "the timestamp server $timestamp gave no timestamp within $timestamp_answer_seconds s"
  fi
  reasons=$(signing_failure_reasons "$private/trial.log")
  if [ -n "$timestamp" ]; then
    refuse "the timestamp server $timestamp gave no timestamp to a trial signing: $reasons"
  fi
  refuse "osslsigncode cannot sign with this key: $reasons"
}

# Signs one PE file in place, keeping its mode.
sign_pe_file() {
  local file=$1 signed status=0
  signed=$file.signing
  set_sign_args "$file" "$signed"
  rm -f "$signed"
  timeout "$sign_file_seconds" osslsigncode "${sign_args[@]}" >/dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    rm -f "$signed"
    if [ "$status" -eq 124 ]; then
      echo "sign: osslsigncode did not sign $file within $sign_file_seconds s" \
        "${timestamp:+(the timestamp server $timestamp did not answer)}" >&2
    else
      echo "sign: osslsigncode could not sign $file" >&2
    fi
    exit 1
  fi
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
  echo "sign: signed $file"
}

# Refuses an ID that names no secret key, or several (gpg would sign with the first), and a
# key that cannot sign now.
check_gpg_key() {
  local id=$1 fingerprints count
  require_programs gpg
  fingerprints=$(gpg --batch --with-colons --list-secret-keys -- "$id" 2>/dev/null |
                 awk -F: '$1 == "fpr" && last == "sec" { print $10 } { last = $1 }') || true
  count=$(grep -c . <<<"$fingerprints" || true)
  [ "$count" -gt 0 ] || refuse "gpg has no secret key $id"
  [ "$count" -eq 1 ] ||
    refuse "the gpg key $id names $count secret keys ($(paste -sd ' ' <<<"$fingerprints"));" \
      "give the fingerprint of the one to sign with"
  # A signature of a probe shows the key can sign now (no passphrase left to ask for).
  echo probe | gpg --batch --armor --detach-sign --local-user "$id" >/dev/null 2>&1 ||
    refuse "the gpg key $id cannot sign (locked with a passphrase the agent does not hold, or expired)"
  if [ "$id" = "$fingerprints" ]; then
    echo "sign: the gpg key $id can sign"
  else
    echo "sign: the gpg key $id ($fingerprints) can sign"
  fi
}

sign_sums() {
  local id=$1 sums=$2
  gpg --batch --yes --armor --detach-sign --local-user "$id" --output "$sums.asc" -- "$sums"
  echo "sign: wrote $sums.asc"
}

# A signed PE file is the unsigned one once its signature is removed.
same_unsigned_file() {
  local signed=$1 unsigned=$2
  make_private_dir
  rm -f "$private/bare"
  osslsigncode remove-signature -in "$signed" -out "$private/bare" >/dev/null 2>&1 ||
    { echo "sign: $signed is not signed" >&2; return 1; }
  cmp -s "$private/bare" "$unsigned" ||
    { echo "sign: $signed is not $unsigned once its signature is removed" >&2; return 1; }
  rm -f "$private/bare"
  echo "sign: $signed is $unsigned, signed"
}

# Unpacks both zips; every member must be equal, a PE file of the signed one after its
# signature is removed.
same_unsigned() {
  local signed_zip=$1 unsigned_zip=$2 member failed=0
  make_private_dir
  mkdir "$private/signed" "$private/unsigned"
  python3 -m zipfile -e "$signed_zip" "$private/signed"
  python3 -m zipfile -e "$unsigned_zip" "$private/unsigned"
  if ! diff <(cd "$private/signed" && find . | sort) <(cd "$private/unsigned" && find . | sort); then
    echo "sign: the zips do not hold the same members" >&2
    return 1
  fi
  while IFS= read -r member; do
    case "$member" in
      *.dll | *.exe)
        same_unsigned_file "$private/signed/$member" "$private/unsigned/$member" || failed=1 ;;
      *) cmp -s "$private/signed/$member" "$private/unsigned/$member" ||
           { echo "sign: $member differs" >&2; failed=1; } ;;
    esac
  done < <(cd "$private/signed" && find . -type f | sort)
  [ "$failed" -eq 0 ] && echo "sign: $signed_zip is $unsigned_zip with signatures added"
  return "$failed"
}

# Every PE file of the zip must be signed and be the unsigned file of its name in the folder
# once its signature is removed, and every file of the folder must be in the zip: a file
# packed unsigned, signed from other bytes, or left out is found.
holds_signed() {
  local zip=$1 unsigned=$2 member name file failed=0
  make_private_dir
  mkdir "$private/held"
  python3 -m zipfile -e "$zip" "$private/held"
  while IFS= read -r member; do
    member=${member#./} name=${member##*/}
    if [ ! -f "$unsigned/$name" ]; then
      echo "sign: $zip holds $member, whose unsigned file is not in $unsigned" >&2
      failed=1
    else
      same_unsigned_file "$private/held/$member" "$unsigned/$name" || failed=1
    fi
  done < <(cd "$private/held" && find . -type f \( -name '*.dll' -o -name '*.exe' \) | sort)
  for file in "$unsigned"/*; do
    [ -f "$file" ] || continue
    name=${file##*/}
    if [ -z "$(find "$private/held" -type f -name "$name")" ]; then
      echo "sign: $name is not in $zip" >&2
      failed=1
    fi
  done
  [ "$failed" -eq 0 ] && echo "sign: $zip holds the signed files of $unsigned"
  return "$failed"
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
  check-code)
    parse_key_options "$@"
    [ ${#rest[@]} -eq 0 ] || usage
    require_programs openssl osslsigncode python3
    check_code_key
    if [ -n "$timestamp" ]; then check_timestamp_server; fi
    trial_signing
    echo "sign: the code-signing key and certificate are usable${timestamp:+, and $timestamp gives timestamps}"
    ;;
  sign-code)
    parse_key_options "$@"
    [ ${#rest[@]} -gt 0 ] || usage
    require_programs openssl osslsigncode
    check_code_key
    for file in "${rest[@]}"; do sign_pe_file "$file"; done
    ;;
  check-gpg) [ $# -eq 1 ] || usage; check_gpg_key "$1" ;;
  sign-sums) [ $# -eq 2 ] || usage; require_programs gpg; sign_sums "$1" "$2" ;;
  same-unsigned)
    [ $# -eq 2 ] || usage
    require_programs osslsigncode python3
    same_unsigned "$1" "$2"
    ;;
  same-unsigned-file)
    [ $# -eq 2 ] || usage
    require_programs osslsigncode
    same_unsigned_file "$1" "$2"
    ;;
  holds-signed)
    [ $# -eq 2 ] || usage
    require_programs osslsigncode python3
    holds_signed "$1" "$2"
    ;;
  *) usage ;;
esac
