// Replays the editing trace (bench/data/automerge-paper.json.gz) into a Loro text,
// one commit per patch as BM_TraceReplay makes one transaction per patch, and
// prints one JSON line: the replay time and the size of the state it leaves.
// Run by bench/peer/run_trace_peer.sh; Loro is a benchmark-only dependency.

import { readFileSync } from "node:fs";
import { gunzipSync } from "node:zlib";
import { LoroDoc } from "loro-crdt";

const tracePath = new URL("../data/automerge-paper.json.gz", import.meta.url);
const trace = JSON.parse(gunzipSync(readFileSync(tracePath)).toString("utf8"));
const patches = trace.txns.flatMap((txn) => txn.patches);

const started = process.hrtime.bigint();
const doc = new LoroDoc();
doc.setPeerId(2147483647n);
const text = doc.getText("text");
for (const [position, deleted, inserted] of patches) {
  if (deleted > 0) text.delete(position, deleted);
  if (inserted.length > 0) text.insert(position, inserted);
  doc.commit();
}
const replayMs = Number(process.hrtime.bigint() - started) / 1e6;

if (text.toString() !== trace.endContent) {
  console.error("Loro's replayed text differs from endContent");
  process.exit(1);
}
const snapshot = doc.export({ mode: "snapshot" });
console.log(JSON.stringify({
  peer: `loro-crdt ${JSON.parse(readFileSync(new URL("./node_modules/loro-crdt/package.json", import.meta.url))).version}`,
  patches: patches.length,
  replay_ms: Number(replayMs.toFixed(1)),
  snapshot_bytes: snapshot.length,
}));
