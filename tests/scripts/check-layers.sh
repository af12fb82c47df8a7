#!/usr/bin/env bash
# The layers as the includes draw them. Prints every include that crosses a
# line it must not cross, and fails when there is one:
# - utils/ knows nothing of the mail engine or the app;
# - nothing under mail/ includes the app or the translator, nor calls it
#   (the engine reports kinds and numbers, app/ words them);
# - the protocol (mail/imap/) includes nothing of the extraction;
# - app/text/ and app/session/ (linked by the command line too), and the
#   command line itself (cli/), include no widget, form or window header.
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

forbid utils '^\s*#\s*include\s*["<](mail|app|forms)/' "utils/ includes the engine or the app"
forbid mail '^\s*#\s*include\s*["<](app|forms)/' "mail/ includes the app"
forbid mail '^\s*#\s*include\s*["<]utils/translating\.h' "mail/ includes the translator"
forbid mail '\btranslating\s*\.\s*[a-z_]+\s*\(|\bFormTranslator\b' "mail/ calls the translator"
forbid mail/imap '^\s*#\s*include\s*["<]mail/extract/' "the protocol includes the extraction"
for folder in app/text app/session cli; do
  [ -d "$folder" ] || continue
  forbid "$folder" '^\s*#\s*include\s*["<](forms/|ui_|app/[a-z_]+\.h|Qt(Widgets|Gui)/)' \
    "$folder includes the window's side"
  forbid "$folder" '^\s*#\s*include\s*<Q(Widget|MainWindow|Dialog|MessageBox|Application|Label|PushButton|ComboBox|LineEdit|ListWidget|TableView|ProgressBar|StatusBar|FileDialog|InputDialog|Clipboard|GuiApplication)>' \
    "$folder includes a widget"
done

[ "$status" -eq 0 ] && echo "layers: clean"
exit "$status"
