#!/usr/bin/env bash
# Redraws docs/region-graph.svg, the README's picture: the region graph of
# `onCreated` in examples/health.gs2s as `varnline graph` records it before
# the first reduction. Needs the installed `varnline` command (or VARNLINE=path)
# and Graphviz's `dot` (Debian: apt-get install graphviz). CI never runs this.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
varnline="${VARNLINE:-$(command -v varnline || true)}"
python="${PYTHON:-python3}"
if [[ -z "$varnline" ]]; then
  echo "make-graph-picture: varnline not found; pip install . or set VARNLINE" >&2
  exit 1
fi
if ! command -v dot >/dev/null 2>&1; then
  echo "make-graph-picture: Graphviz dot not found" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$python" "$repo/tests/gs2asm.py" "$repo/examples/health.gs2s" -o "$work/health.gs2bc"
"$varnline" graph "$work/health.gs2bc" --function onCreated --no-svg -o "$work/steps" >"$work/list"
first="$(head -n 1 "$work/list")"

# The snapshots draw white edges on a transparent page, made for a dark
# viewer; give the picture its own dark page so it reads on light pages too.
sed 's/bgcolor="transparent"/bgcolor="#2d2d2d", pad="0.2"/' "$first" >"$work/picture.dot"
dot -Tsvg -o "$repo/docs/region-graph.svg" "$work/picture.dot"
echo "wrote docs/region-graph.svg from $(basename "$first")" >&2
