#!/usr/bin/env bash
# The program's main job on a small demo: a fresh data directory with one empty
# workspace, then one MCP session over stdio that creates, lists, reads and searches
# documents, and creates and reads a diagram, the way an assistant's host would.
set -euo pipefail
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT

workspace="$data/workspaces/local/demo"
mkdir -p "$workspace"
# The workspace's root document: a "meta" map named "Demo" with an empty "pages" list.
root="0102bab2dba78fb4950a002801046d657461046e616d6501770444656d6f2701046d6574610570616765730000"
sqlite3 "$workspace/storage.db" < "$(dirname "$0")/../tests/testlib/workspace_schema.sql"
sqlite3 "$workspace/storage.db" <<SQL
INSERT INTO meta (space_id) VALUES ('demo');
INSERT INTO updates (doc_id, data, created_at) VALUES ('demo', X'$root', '2026-01-01 00:00:00.000');
INSERT INTO clocks (doc_id, timestamp) VALUES ('demo', '2026-01-01 00:00:00.000');
SQL

echo "== ostrel-local-mcp --check"
"$program" --data-dir "$data" --check
echo

call() {  # id, tool, arguments
  printf '{"jsonrpc":"2.0","id":%s,"method":"tools/call","params":{"name":"%s","arguments":%s}}\n' "$1" "$2" "$3"
}

coproc server { "$program" --data-dir "$data" --enable-writes; }
exchange() {  # sends one request line and prints its answer
  echo "-> $1"
  printf '%s\n' "$1" >&"${server[1]}"
  local answer
  IFS= read -r answer <&"${server[0]}"
  echo "<- $answer"
  echo
}
exchange '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"demo","version":"1.0"}}}'
printf '%s\n' '{"jsonrpc":"2.0","method":"notifications/initialized"}' >&"${server[1]}"
exchange "$(call 1 ostrel_create_document '{"workspaceId":"demo","documentId":"welcome","title":"Welcome","content":"Notes live in your workspace; the assistant reads them as Markdown."}')"
exchange "$(call 2 ostrel_create_document '{"workspaceId":"demo","documentId":"plans","title":"Plans","content":"Write the quarterly plan and share the notes."}')"
exchange "$(call 3 ostrel_list_documents '{"workspaceId":"demo"}')"
exchange "$(call 4 ostrel_read_document '{"workspaceId":"demo","documentId":"welcome"}')"
exchange "$(call 5 ostrel_search_documents '{"workspaceId":"demo","query":"NOTES"}')"
exchange "$(call 6 ostrel_create_diagram '{"workspaceId":"demo","documentId":"flow","title":"Flow","nodes":[{"id":"idea","text":"Idea"},{"id":"draft","text":"Draft"},{"id":"review","text":"Review","shape":"diamond"}],"edges":[{"id":"e1","source":"idea","target":"draft"},{"id":"e2","source":"draft","target":"review","text":"ready"}]}')"
exchange "$(call 7 ostrel_read_canvas '{"workspaceId":"demo","documentId":"flow"}')"
exec {server[1]}>&-
wait "$server_PID"
