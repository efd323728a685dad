// The canvas writes through the official MCP client: edits of every object kind,
// updates with deletions, the pen and the eraser, on copies of the fixture workspace.

import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { basicDatabase, call, connect, fixtureDataDir, sql, succeed, writeTest } from './helpers.js';

const board = { workspaceId: 'basic', documentId: 'board' };

// doc_id of every update row, in the order they were appended.
function updateRows(dataDir) {
  return sql(dataDir, 'SELECT doc_id FROM updates ORDER BY rowid').split('\n').filter((line) => line.length > 0);
}

function backups(dataDir) {
  const folder = path.join(dataDir, 'mcp-backups');
  return existsSync(folder) ? readdirSync(folder).length : 0;
}

async function updatedAt(client) {
  const listed = await succeed(client, 'ostrel_list_documents', { workspaceId: 'basic' });
  return listed.documents.find((d) => d.id === 'board').updatedAt;
}

async function readBoard(client) {
  const canvas = await succeed(client, 'ostrel_read_canvas', board);
  return {
    elements: Object.fromEntries(canvas.elements.map((e) => [e.id, e.properties])),
    blocks: Object.fromEntries(canvas.blocks.map((b) => [b.id, b.properties])),
    canvas,
  };
}

// A write appends exactly the document's row, then the workspace root's, and moves updatedAt.
async function expectTwoRows(client, dataDir, write) {
  const rows = updateRows(dataDir);
  const date = await updatedAt(client);
  const result = await write();
  assert.deepEqual(updateRows(dataDir), [...rows, 'board', 'basic']);
  assert.notEqual(await updatedAt(client), date);
  return result;
}

writeTest('an edit of every object kind, then updates and deletions, read back through the canvas read', async (t) => {
  const dataDir = fixtureDataDir(t, 'basic');
  const { client, stderr } = await connect(t, dataDir, { enableWrites: true });
  const before = await readBoard(client);

  const added = await expectTwoRows(client, dataDir, () =>
    succeed(client, 'ostrel_edit_canvas', {
      ...board,
      nodes: [
        { id: 'n1', text: 'One', position: [0, 0] },
        { id: 'n2', text: 'Two', position: [400, 0], shape: 'ellipse', fillColor: '#ff0000' },
      ],
      edges: [{ id: 'e1', source: 'n1', target: 'n2', text: 'to' }],
      strokes: [{ id: 'pen1', points: [[0, 300], [50, 310, 0.5], [100, 320]], color: { light: '#000', dark: '#fff' } }],
      curves: [{ id: 'curve1', source: [0, 500], target: [200, 550], endArrow: true }],
      links: [
        { id: 'web', target: { kind: 'external', url: 'https://example.com/page' }, title: 'Example', position: [0, 700] },
        { id: 'page', target: { kind: 'document', documentId: 'doc' }, position: [500, 700], size: [300, 100] },
      ],
      frames: [{ id: 'f1', title: 'Pair', bounds: [-20, -20, 700, 200], childIds: ['n1', 'n2'] }],
    }),
  );
  const { backupPath, ...answer } = added;
  assert.ok(existsSync(backupPath));
  assert.deepEqual(answer, {
    canvasBlockCount: before.canvas.canvasBlockCount + 3,
    deletedIds: [],
    documentId: 'board',
    elementCount: before.canvas.elementCount + 5,
    importedMedia: [],
    reopenOstrel: true,
    upsertedIds: ['n1', 'n2', 'e1', 'pen1', 'curve1', 'f1', 'web', 'page'],
    workspaceId: 'basic',
  });

  let read = await readBoard(client);
  assert.equal(read.canvas.elementCount, answer.elementCount);
  assert.equal(read.elements.n1.type, 'shape');
  assert.equal(read.elements.n1.xywh, '[0.0,0.0,260.0,120.0]');
  assert.equal(read.elements.n2.shapeType, 'ellipse');
  assert.deepEqual([read.elements.e1.source.id, read.elements.e1.target.id], ['n1', 'n2']);
  assert.equal(read.elements.pen1.type, 'brush');
  assert.equal(read.elements.curve1.rearEndpointStyle, 'Arrow');
  assert.equal(read.blocks.web['sys:flavour'], 'ostrel:bookmark');
  assert.equal(read.blocks.web['prop:url'], 'https://example.com/page');
  assert.equal(read.blocks.page['sys:flavour'], 'ostrel:embed-linked-doc');
  assert.equal(read.blocks.page['prop:xywh'], '[500.0,700.0,300.0,100.0]');
  assert.equal(read.blocks.f1['prop:title'], 'Pair');
  assert.equal(read.blocks.f1['prop:childElementIds.n1'], true);
  // New objects go on top of everything the board held.
  const lastIndex = before.canvas.elements.at(-1).properties.index;
  assert.ok(read.elements.n1.index > lastIndex);

  const changed = await expectTwoRows(client, dataDir, () =>
    succeed(client, 'ostrel_edit_canvas', {
      ...board,
      nodes: [{ id: 'n1', text: 'First', size: [100, 60] }],
      frames: [{ id: 'f1', title: 'Renamed', bounds: [-20, -20, 300, 200] }],
      deleteIds: ['n2', 'web'],
      confirmDelete: true,
    }),
  );
  assert.deepEqual(changed.upsertedIds, ['n1', 'f1']);
  assert.deepEqual(changed.deletedIds, ['e1', 'n2', 'web']);
  read = await readBoard(client);
  assert.equal(read.elements.n1.text, 'First');
  assert.equal(read.elements.n1.xywh, '[0.0,0.0,100.0,60.0]');
  assert.equal(read.elements.n2, undefined);
  assert.equal(read.elements.e1, undefined);
  assert.equal(read.blocks.web, undefined);
  assert.equal(read.blocks.f1['prop:title'], 'Renamed');
  assert.equal(read.blocks.f1['prop:childElementIds.n1'], true);
  assert.equal(read.blocks.f1['prop:childElementIds.n2'], undefined);
  assert.equal(read.canvas.canvasBlockCount, changed.canvasBlockCount);
  assert.equal(stderr(), '');
});

writeTest('the pen draws strokes and the eraser removes the one its path crosses', async (t) => {
  const dataDir = fixtureDataDir(t, 'basic');
  const { client } = await connect(t, dataDir, { enableWrites: true });
  const drawn = await expectTwoRows(client, dataDir, () =>
    succeed(client, 'ostrel_draw_pen', {
      ...board,
      strokes: [
        { id: 'cross', points: [[1000, 1000], [1100, 1000]] },
        { id: 'keep', points: [[1000, 1200], [1100, 1200]] },
      ],
    }),
  );
  assert.deepEqual(drawn.upsertedIds, ['cross', 'keep']);

  const erased = await expectTwoRows(client, dataDir, () =>
    succeed(client, 'ostrel_erase_canvas', { ...board, path: [[1050, 900], [1050, 1100]], confirm: true }),
  );
  assert.deepEqual(erased.deletedIds, ['cross']);
  assert.deepEqual(erased.skippedLockedIds, []);
  assert.equal(erased.wholeStrokeErasure, true);
  const read = await readBoard(client);
  assert.equal(read.elements.cross, undefined);
  assert.equal(read.elements.keep.type, 'brush');
  assert.equal(erased.elementCount, read.canvas.elementCount);
});

writeTest('refused canvas writes leave the database as it was', async (t) => {
  const dataDir = fixtureDataDir(t, 'basic');
  const { client } = await connect(t, dataDir, { enableWrites: true });
  const bytes = readFileSync(basicDatabase(dataDir));

  const invalid = await call(client, 'ostrel_edit_canvas', { ...board, deleteIds: ['s1'] });
  assert.deepEqual(invalid.structuredContent, { error: 'Deleting canvas objects requires confirmDelete=true' });
  assert.equal(backups(dataDir), 0);

  const unconfirmed = await call(client, 'ostrel_erase_canvas', { ...board, strokeIds: ['s1'] });
  assert.deepEqual(unconfirmed.structuredContent, { error: 'Erasing requires confirm=true' });
  assert.equal(backups(dataDir), 1);

  const shape = await call(client, 'ostrel_erase_canvas', { ...board, strokeIds: ['s1'], confirm: true });
  assert.deepEqual(shape.structuredContent, { error: 'Eraser stroke ID s1 does not reference a brush' });

  const dangling = await call(client, 'ostrel_edit_canvas', {
    ...board,
    edges: [{ id: 'x', source: 's1', target: 'gone' }],
  });
  assert.deepEqual(dangling.structuredContent, {
    error: 'Connector x endpoints must reference existing, non-deleted shapes',
  });
  assert.equal(backups(dataDir), 3);
  assert.deepEqual(readFileSync(basicDatabase(dataDir)), bytes);
});
