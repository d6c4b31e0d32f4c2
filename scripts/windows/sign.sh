#!/usr/bin/env bash
# Signs one Windows program in place with the maker's code-signing certificate:
#   QUILLOMAR_SIGN_PFX        the certificate and its private key (PKCS#12)
#   QUILLOMAR_SIGN_PASSWORD   its password
#   QUILLOMAR_SIGN_TIMESTAMP  a time-stamping server, when one is to vouch for the time
# Used by build.sh for Quillomar.exe and by makensis for the installer and the
# uninstaller it writes.
set -euo pipefail
file=$1
: "${QUILLOMAR_SIGN_PFX:?no certificate given}"
signed="$file.signing"
args=(sign -pkcs12 "$QUILLOMAR_SIGN_PFX" -h sha256 -n Quillomar -i https://ovenbird.studio)
[ -n "${QUILLOMAR_SIGN_TIMESTAMP:-}" ] && args+=(-ts "$QUILLOMAR_SIGN_TIMESTAMP")
# The password through a pipe, never on a command line others can list.
osslsigncode "${args[@]}" -readpass <(printf '%s' "${QUILLOMAR_SIGN_PASSWORD:-}") \
  -in "$file" -out "$signed" >/dev/null
mv -f "$signed" "$file"
