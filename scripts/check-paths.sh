#!/usr/bin/env bash
# Paths are UTF-8 text, and on Windows the standard library and the C runtime
# read a narrow path in the ANSI code page, so a name outside ASCII breaks.
# Only the platform layer and core/files touch files by name; everything else
# calls them. Lists every line elsewhere in src/ that opens, lists or builds
# a path by itself, and fails when there is one.
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}
cd "$src"

allowed='^(core/platform\.h|core/platform_posix\.cc|core/platform_win\.cc|core/files\.cc):'
patterns=(
  'std::filesystem|<filesystem>|<fstream>|\b(i|o)?fstream\b'
  '\b(fopen|_wfopen|freopen|_wopen|_open|_wstat|opendir)\s*\('
  '(^|[^A-Za-z0-9_>.:])::(open|openat|creat|stat|lstat|unlink|rename|mkdir|rmdir|truncate|access|chmod|realpath|mkstemp)\s*\('
  '\bstd::(rename|fopen|tmpnam)\s*\('
  '\b(zip_open|zip_source_file|zip_source_file_create)\s*\('
  '\b(CreateFileA|CreateDirectoryA|DeleteFileA|MoveFileA|MoveFileExA|LoadLibraryA|LoadLibraryExA|ShellExecuteA|GetFileAttributesA|FindFirstFileA)\b'
)
found=0
for p in "${patterns[@]}"; do
  while IFS= read -r hit; do
    [[ -z $hit ]] && continue
    [[ $hit =~ $allowed ]] && continue
    # Comments may name what they warn against.
    text=${hit#*:*:}
    [[ $text =~ ^[[:space:]]*// ]] && continue
    echo "src/$hit"
    found=1
  done < <(grep -rnE --include='*.cc' --include='*.h' "$p" . | sed 's|^\./||' || true)
done
if ((found)); then
  echo "These lines hand a UTF-8 path to the system by themselves; use core/files.h or the platform layer." >&2
  exit 1
fi
