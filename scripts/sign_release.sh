#!/usr/bin/env bash
# Signs a release: Authenticode signatures (SHA-256, osslsigncode) on Windows PE files, and a
# detached ASCII-armoured OpenPGP signature (gpg) on SHA256SUMS. release.sh runs it; so can
# an operator.
#
#   sign_release.sh check-code KEY_OPTIONS              refuse unusable key material, or exit 0
#   sign_release.sh sign-code KEY_OPTIONS [--timestamp URL] FILE...   sign each file in place
#   sign_release.sh check-gpg ID                        refuse a secret key that cannot sign
#   sign_release.sh sign-sums ID SHA256SUMS             write SHA256SUMS.asc beside it
#   sign_release.sh same-unsigned SIGNED_ZIP UNSIGNED_ZIP
#                        the zips hold the same members; PE files equal once unsigned
#   sign_release.sh same-unsigned-file SIGNED UNSIGNED   the same for one PE file
#
# KEY_OPTIONS: --sign-cert FILE --sign-key FILE (PEM), or --sign-pkcs12 FILE; with
# --sign-pass-file FILE, or the password in the environment variable WATCHLIST_SIGN_PASSWORD
# (none of either: the key is not encrypted). The password is never put on a command line:
# the tools read it from a file, and one from the environment goes into a mode-600 file in a
# private temporary folder that is removed on every way out.
# Exit status: 0 done, 1 a signature or a comparison failed, 2 refused (key material), 3 usage.
set -euo pipefail
export LC_ALL=C

cert="" key="" pkcs12="" pass_file="" timestamp=""
private=""

cleanup() {
  if [ -n "$private" ]; then rm -rf "$private"; fi
}
trap cleanup EXIT

usage() {
  sed -n '6,12s/^# \{0,1\}/usage: /p' "$0" >&2
  exit 3
}

refuse() {
  echo "sign: refused: $*" >&2
  exit 2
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

# With the password in the environment, it is written to a private file and taken out of the
# environment, so that no program started later inherits it.
settle_password() {
  if [ -n "$pass_file" ]; then
    readable_file "password file" "$pass_file"
  elif [ -n "${WATCHLIST_SIGN_PASSWORD:-}" ]; then
    make_private_dir
    pass_file=$private/password
    (umask 077 && printf '%s\n' "$WATCHLIST_SIGN_PASSWORD" >"$pass_file")
  fi
  unset WATCHLIST_SIGN_PASSWORD
}

# openssl's -passin argument: the file's name, or an empty password for a key without one.
openssl_passin() {
  if [ -n "$pass_file" ]; then echo "file:$pass_file"; else echo "pass:"; fi
}

# Refuses, with the reason, key material that could not sign code; leaves the certificate in
# $private/cert.pem for the purpose check.
check_code_key() {
  local passin
  passin=$(openssl_passin)
  make_private_dir
  if [ -n "$pkcs12" ]; then
    [ -z "$cert$key" ] || refuse "give --sign-pkcs12, or --sign-cert with --sign-key, not both"
    readable_file "PKCS#12 file" "$pkcs12"
    settle_password
    passin=$(openssl_passin)
    openssl pkcs12 -in "$pkcs12" -passin "$passin" -noout 2>/dev/null ||
      refuse "the PKCS#12 file $pkcs12 does not open with the password given (wrong password, or not PKCS#12)"
    openssl pkcs12 -in "$pkcs12" -passin "$passin" -nokeys -clcerts 2>/dev/null |
      openssl x509 -out "$private/cert.pem" 2>/dev/null ||
      refuse "the PKCS#12 file $pkcs12 holds no certificate"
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
    local cert_public key_public
    cert_public=$(openssl x509 -in "$private/cert.pem" -noout -pubkey)
    key_public=$(openssl pkey -in "$key" -passin "$passin" -pubout 2>/dev/null)
    [ "$cert_public" = "$key_public" ] || refuse "the key $key is not the certificate's key"
  fi
  openssl x509 -in "$private/cert.pem" -noout -ext extendedKeyUsage 2>/dev/null |
    grep -q 'Code Signing' ||
    refuse "the certificate has no code-signing purpose (extendedKeyUsage codeSigning)"
  openssl x509 -in "$private/cert.pem" -noout -checkend 0 >/dev/null ||
    refuse "the certificate has expired"
}

# Signs one PE file in place, keeping its mode.
sign_pe_file() {
  local file=$1 signed
  signed=$file.signing
  local args=(sign -h sha256 -in "$file" -out "$signed")
  if [ -n "$pkcs12" ]; then args+=(-pkcs12 "$pkcs12"); else args+=(-certs "$cert" -key "$key"); fi
  if [ -n "$pass_file" ]; then args+=(-readpass "$pass_file"); fi
  if [ -n "$timestamp" ]; then args+=(-ts "$timestamp"); fi
  rm -f "$signed"
  if ! osslsigncode "${args[@]}" >/dev/null; then
    rm -f "$signed"
    echo "sign: osslsigncode could not sign $file" >&2
    exit 1
  fi
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
  echo "sign: signed $file"
}

check_gpg_key() {
  local id=$1
  gpg --batch --list-secret-keys -- "$id" >/dev/null 2>&1 ||
    refuse "gpg has no secret key $id"
  # A signature of a probe shows the key can sign now (no passphrase left to ask for).
  echo probe | gpg --batch --armor --detach-sign --local-user "$id" >/dev/null 2>&1 ||
    refuse "the gpg key $id cannot sign (locked with a passphrase the agent does not hold, or expired)"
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

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
  check-code)
    parse_key_options "$@"
    [ ${#rest[@]} -eq 0 ] || usage
    check_code_key
    echo "sign: the code-signing key and certificate are usable"
    ;;
  sign-code)
    parse_key_options "$@"
    [ ${#rest[@]} -gt 0 ] || usage
    check_code_key
    for file in "${rest[@]}"; do sign_pe_file "$file"; done
    ;;
  check-gpg) [ $# -eq 1 ] || usage; check_gpg_key "$1" ;;
  sign-sums) [ $# -eq 2 ] || usage; sign_sums "$1" "$2" ;;
  same-unsigned) [ $# -eq 2 ] || usage; same_unsigned "$1" "$2" ;;
  same-unsigned-file) [ $# -eq 2 ] || usage; same_unsigned_file "$1" "$2" ;;
  *) usage ;;
esac
