// The canvas tools through the official MCP client: diagram creation and canvas
// reads on copies of the fixture workspace.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { assertSameJson, connect, fixtureDataDir, sql, writeTest } from './helpers.js';

const flow = {
  workspaceId: 'basic',
  title: 'Flow',
  documentId: 'e2e-flow',
  nodes: [
    { id: 'A', text: 'A' },
    { id: 'B', text: 'B' },
    { id: 'C', text: 'C' },
  ],
  edges: [
    { id: 'A-B', source: 'A', target: 'B' },
    { id: 'A-C', source: 'A', target: 'C' },
  ],
};

function updateRows(dataDir) {
  return Number(sql(dataDir, 'SELECT count(*) FROM updates'));
}

// Byte order of two texts, as the canvas compares layer keys and ids.
function compareBytes(a, b) {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

writeTest('create diagram lays out a wideboard, reads back in layer order, and repeats safely', async (t) => {
  const dataDir = fixtureDataDir(t, 'basic');

  const readOnly = await connect(t, dataDir);
  const invalid = await readOnly.client.callTool({
    name: 'ostrel_create_diagram',
    arguments: { ...flow, edges: [{ id: 'x', source: 'A', target: 'Z' }] },
  });
  assert.equal(invalid.isError, true);
  assert.deepEqual(invalid.structuredContent, { error: 'Unknown target shape: Z' });
  assert.equal(existsSync(path.join(dataDir, 'mcp-backups')), false);

  const { client, stderr } = await connect(t, dataDir, { enableWrites: true });
  const before = updateRows(dataDir);
  const created = await client.callTool({ name: 'ostrel_create_diagram', arguments: flow });
  assert.equal(created.isError, false, JSON.stringify(created));
  assertSameJson(created);
  const { backupPath, ...answer } = created.structuredContent;
  assert.ok(existsSync(backupPath));
  assert.deepEqual(answer, {
    alreadyExists: false,
    documentId: 'e2e-flow',
    mode: 'wideboard',
    reopenOstrel: true,
    title: 'Flow',
    workspaceId: 'basic',
  });
  assert.equal(updateRows(dataDir), before + 3);

  const listed = await client.callTool({ name: 'ostrel_list_documents', arguments: { workspaceId: 'basic' } });
  assert.ok(listed.structuredContent.documents.some((d) => d.id === 'e2e-flow' && d.mode === 'wideboard'));

  const read = await client.callTool({
    name: 'ostrel_read_canvas',
    arguments: { workspaceId: 'basic', documentId: 'e2e-flow' },
  });
  assert.equal(read.isError, false, JSON.stringify(read));
  assertSameJson(read);
  const canvas = read.structuredContent;
  assert.deepEqual(
    canvas.elements.map((e) => [e.id, e.properties.index, e.properties.type]),
    [
      ['A', 'a0', 'shape'],
      ['B', 'a1', 'shape'],
      ['C', 'a2', 'shape'],
      ['A-B', 'a3', 'connector'],
      ['A-C', 'a4', 'connector'],
    ],
  );
  assert.deepEqual(
    canvas.elements.slice(0, 3).map((e) => e.properties.xywh),
    ['[270.0,100.0,260.0,120.0]', '[100.0,320.0,260.0,120.0]', '[440.0,320.0,260.0,120.0]'],
  );
  // Numbers read back as JSON numbers; integral ones print without a fraction.
  assert.match(read.content[0].text, /"fontSize":20,/);
  assert.deepEqual(canvas.elements[3].properties.source, { id: 'A', position: [0.5, 1] });
  assert.equal(canvas.elementCount, 5);
  assert.deepEqual(canvas.blocks, []);
  assert.equal(canvas.canvasBlockCount, 0);

  const rows = updateRows(dataDir);
  const again = await client.callTool({ name: 'ostrel_create_diagram', arguments: flow });
  assert.equal(again.isError, false, JSON.stringify(again));
  assert.equal(again.structuredContent.alreadyExists, true);
  assert.equal(again.structuredContent.title, undefined);
  assert.equal(updateRows(dataDir), rows);

  const changed = await client.callTool({
    name: 'ostrel_create_diagram',
    arguments: { ...flow, direction: 'LR' },
  });
  assert.equal(changed.isError, true);
  assert.deepEqual(changed.structuredContent, {
    error: 'documentId already exists with different content or mode; nothing was changed',
  });
  assert.equal(updateRows(dataDir), rows);
  assert.equal(stderr(), '');
});

// Expectations from the rules of a canvas read, not from a recorded answer: every
// element ordered by (index or "", id) as bytes, and the board's frame among the blocks.
test('the fixture board reads as a canvas with its elements in layer order and its frame', async (t) => {
  const { client } = await connect(t, fixtureDataDir(t, 'basic'));
  const read = await client.callTool({
    name: 'ostrel_read_canvas',
    arguments: { workspaceId: 'basic', documentId: 'board' },
  });
  assert.equal(read.isError, false, JSON.stringify(read));
  assertSameJson(read);
  const { elements, blocks, elementCount, canvasBlockCount, documentId, workspaceId } = read.structuredContent;
  assert.equal(documentId, 'board');
  assert.equal(workspaceId, 'basic');
  assert.ok(elements.length > 0);
  assert.equal(elementCount, elements.length);
  const key = (e) => (typeof e.properties.index === 'string' ? e.properties.index : '');
  for (let i = 1; i < elements.length; i += 1) {
    const [a, b] = [elements[i - 1], elements[i]];
    const order = compareBytes(key(a), key(b)) || compareBytes(a.id, b.id);
    assert.ok(order < 0, `${a.id} before ${b.id}`);
  }
  for (const element of elements) assert.equal(typeof element.properties.type, 'string');
  assert.equal(canvasBlockCount, blocks.length);
  const frames = blocks.filter((b) => b.properties['sys:flavour'] === 'ostrel:frame');
  assert.equal(frames.length, 1);
  assert.equal(frames[0].properties['sys:id'], frames[0].id);

  const trashed = await client.callTool({
    name: 'ostrel_read_canvas',
    arguments: { workspaceId: 'basic', documentId: 'old-notes' },
  });
  assert.deepEqual(trashed.structuredContent, { error: 'Document is not active in this workspace: old-notes' });
});
