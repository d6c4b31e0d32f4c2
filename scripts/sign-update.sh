#!/usr/bin/env bash
# The maker's release keys and signed update manifests (Ed25519, with openssl).
#
#   scripts/sign-update.sh new-key <private key file>
#       makes a release key pair; the private key goes to the file (owner-only,
#       kept off this repository), the public key is printed for
#       QUILLOMAR_UPDATE_KEYS.
#   scripts/sign-update.sh sign <private key file> <version> <notes file> <platform>=<program file>...
#       prints version.json for the release: the programs' names and SHA-256
#       fingerprints, signed over the exact message the program checks.
set -euo pipefail

public_key() { openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w0; }

case "${1:-}" in
new-key)
  key=${2:?the private key file}
  [ -e "$key" ] && { echo "sign-update: $key exists; not overwritten" >&2; exit 1; }
  (umask 077 && openssl genpkey -algorithm ed25519 -out "$key")
  public_key "$key"
  echo
  ;;
sign)
  key=${2:?the private key file}
  version=${3:?the version}
  notes_file=${4:?the notes file}
  shift 4
  [ $# -gt 0 ] || { echo "sign-update: name at least one <platform>=<program file>" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  notes_sha=$(sha256sum <"$notes_file" | cut -d' ' -f1)
  : >"$work/lines"
  for pair in "$@"; do
    name=${pair%%=*}
    file=${pair#*=}
    [ "$name" != "$pair" ] && [ -f "$file" ] || { echo "sign-update: $pair is not <platform>=<program file>" >&2; exit 1; }
    printf '%s=%s=%s\n' "$name" "$(basename "$file")" "$(sha256sum <"$file" | cut -d' ' -f1)" >>"$work/lines"
  done
  # The names in byte order, as the program puts them.
  { printf 'quillomar-update-v1\n%s\n%s\n' "$version" "$notes_sha"; LC_ALL=C sort "$work/lines"; } >"$work/message"
  sig=$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$work/message" | base64 -w0)
  node -e '
    const fs = require("fs");
    const [version, notesFile, linesFile, sig] = process.argv.slice(1);
    const files = {}, sha256 = {};
    for (const line of fs.readFileSync(linesFile, "utf8").split("\n").filter(Boolean)) {
      const [name, file, hash] = line.split("=");
      files[name] = file;
      sha256[name] = hash;
    }
    const notes = fs.readFileSync(notesFile, "utf8");
    process.stdout.write(JSON.stringify({ version, notes, files, sha256, sig }, null, 2) + "\n");
  ' "$version" "$notes_file" "$work/lines" "$sig"
  ;;
*)
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 1
  ;;
esac
