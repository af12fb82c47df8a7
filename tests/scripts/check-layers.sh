#!/usr/bin/env bash
# The layers as the includes draw them. Prints every include that crosses a
# line it must not cross, and fails when there is one:
# - utils/ knows nothing of the mail engine, the session, the wording or
#   the fronts;
# - nothing under mail/ includes the session, the wording, the fronts or
#   the translator, nor calls it (the engine reports kinds and numbers,
#   text/ words them);
# - the protocol (mail/imap/) includes nothing of the extraction;
# - text/ and session/ (linked by both fronts), and the command line itself
#   (cli/), include no widget, form or window header; text/ and session/
#   include nothing of the command line;
# - session/ words nothing: it includes nothing of text/ and neither
#   includes nor calls the translator (it hands figures, the fronts word
#   them through text/).
# Usage: check-layers.sh [SOURCE_DIR]
set -uo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
cd "$root" || exit 2
status=0

# forbid FOLDER REGEX WHY: the lines of FOLDER's sources that match REGEX.
forbid() {
  local folder="$1" regex="$2" why="$3" hits
  hits="$(grep -rnE --include='*.cpp' --include='*.h' "$regex" "$folder" 2>/dev/null)"
  if [ -n "$hits" ]; then
    echo "$why:"
    echo "$hits" | sed 's/^/  /'
    status=1
  fi
}

forbid utils '^\s*#\s*include\s*["<](mail|session|text|app|cli|forms)/' "utils/ includes the engine or the app"
forbid mail '^\s*#\s*include\s*["<](session|text|app|cli|forms)/' "mail/ includes the app"
forbid mail '^\s*#\s*include\s*["<]utils/translating\.h' "mail/ includes the translator"
forbid mail '\btranslating\s*\.\s*[a-z_]+\s*\(|\bFormTranslator\b' "mail/ calls the translator"
forbid mail/imap '^\s*#\s*include\s*["<]mail/extract/' "the protocol includes the extraction"
for folder in text session cli; do
  [ -d "$folder" ] || continue
  forbid "$folder" '^\s*#\s*include\s*["<](forms/|ui_|app/[a-z_]+\.h|Qt(Widgets|Gui)/)' \
    "$folder includes the window's side"
  forbid "$folder" '^\s*#\s*include\s*<Q(Widget|MainWindow|Dialog|MessageBox|Application|Label|PushButton|ComboBox|LineEdit|ListWidget|TableView|ProgressBar|StatusBar|FileDialog|InputDialog|Clipboard|GuiApplication)>' \
    "$folder includes a widget"
done
for folder in text session; do
  forbid "$folder" '^\s*#\s*include\s*["<]cli/' "$folder includes the command line"
done
forbid session '^\s*#\s*include\s*["<]text/' "session/ includes the wording"
forbid session '^\s*#\s*include\s*["<]utils/translating\.h' "session/ includes the translator"
forbid session '\btranslating\s*\.\s*[a-z_]+\s*\(|\bFormTranslator\b' "session/ calls the translator"

[ "$status" -eq 0 ] && echo "layers: clean"
exit "$status"
