// Media import through the official MCP client: files placed in "mcp-imports" become
// image and attachment blocks on the fixture board, with their content stored once as
// a blob row under its SHA-256 key.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { deflateSync } from 'node:zlib';

import { basicDatabase, call, connect, fixtureDataDir, sql, succeed, writeTest } from './helpers.js';

const board = { workspaceId: 'basic', documentId: 'board' };

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A complete, decodable PNG of one opaque red pixel.
function onePixelPng() {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(1, 0);
  header.writeUInt32BE(1, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.from([0, 255, 0, 0, 255]))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const pdf = Buffer.from('%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n', 'latin1');

// Writes the files into the data directory's import folder.
function place(dataDir, files) {
  const folder = path.join(dataDir, 'mcp-imports');
  mkdirSync(folder, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(folder, name), bytes);
}

const keyOf = (bytes) => createHash('sha256').update(bytes).digest('base64url');

async function boardBlocks(client) {
  const canvas = await succeed(client, 'ostrel_read_canvas', board);
  return Object.fromEntries(canvas.blocks.map((b) => [b.id, b.properties]));
}

writeTest('a 1x1 PNG imports as an image block with its key and one live blob row', async (t) => {
  const dataDir = fixtureDataDir(t, 'basic');
  const png = onePixelPng();
  place(dataDir, { 'dot.png': png });
  const { client, stderr } = await connect(t, dataDir, { enableWrites: true });
  const blobsBefore = Number(sql(dataDir, 'SELECT count(*) FROM blobs'));

  const result = await succeed(client, 'ostrel_import_media', {
    ...board,
    media: [{ id: 'dot', filePath: 'dot.png', position: [0, 0] }],
  });
  const key = keyOf(png);
  assert.match(key, /^[A-Za-z0-9_-]{43}$/);
  assert.deepEqual(result.importedMedia, [
    { blockId: 'dot', kind: 'image', mimeType: 'image/png', sizeBytes: png.length, sourceId: key },
  ]);
  assert.deepEqual(result.upsertedIds, ['dot']);
  assert.deepEqual(result.deletedIds, []);

  const blocks = await boardBlocks(client);
  assert.equal(blocks.dot['sys:flavour'], 'ostrel:image');
  assert.equal(blocks.dot['prop:xywh'], '[0.0,0.0,1.0,1.0]');
  assert.equal(blocks.dot['prop:sourceId'], key);
  assert.equal(blocks.dot['prop:width'], 1);
  assert.equal(blocks.dot['prop:height'], 1);
  assert.equal(blocks.dot['prop:size'], png.length);

  assert.equal(sql(dataDir, `SELECT count(*) FROM blobs WHERE key = '${key}' AND deleted_at IS NULL`), '1');
  assert.equal(
    sql(dataDir, `SELECT mime, size, hex(data) FROM blobs WHERE key = '${key}'`),
    `image/png|${png.length}|${png.toString('hex').toUpperCase()}`,
  );
  assert.equal(Number(sql(dataDir, 'SELECT count(*) FROM blobs')), blobsBefore + 1);

  // The same file again under the same id: the block is updated and the row reused.
  const again = await succeed(client, 'ostrel_import_media', {
    ...board,
    media: [{ id: 'dot', filePath: 'dot.png', position: [50, 60], size: [10, 10], caption: 'red' }],
  });
  assert.deepEqual(again.importedMedia, result.importedMedia);
  const moved = await boardBlocks(client);
  assert.equal(moved.dot['prop:xywh'], '[50.0,60.0,10.0,10.0]');
  assert.equal(moved.dot['prop:caption'], 'red');
  assert.equal(moved.dot['prop:index'], blocks.dot['prop:index']);
  assert.equal(Number(sql(dataDir, 'SELECT count(*) FROM blobs')), blobsBefore + 1);
  assert.equal(stderr(), '');
});

writeTest('a PDF imports as an attachment', async (t) => {
  const dataDir = fixtureDataDir(t, 'basic');
  place(dataDir, { 'report.pdf': pdf });
  const { client } = await connect(t, dataDir, { enableWrites: true });

  const result = await succeed(client, 'ostrel_import_media', {
    ...board,
    media: [{ id: 'report', filePath: 'report.pdf', position: [100, 200], caption: 'Q3' }],
  });
  const key = keyOf(pdf);
  assert.deepEqual(result.importedMedia, [
    { blockId: 'report', kind: 'attachment', mimeType: 'application/pdf', sizeBytes: pdf.length, sourceId: key },
  ]);
  const blocks = await boardBlocks(client);
  assert.equal(blocks.report['sys:flavour'], 'ostrel:attachment');
  assert.equal(blocks.report['prop:xywh'], '[100.0,200.0,460.0,80.0]');
  assert.equal(blocks.report['prop:name'], 'report.pdf');
  assert.equal(blocks.report['prop:type'], 'application/pdf');
  assert.equal(blocks.report['prop:caption'], 'Q3');
  assert.equal(blocks.report['prop:sourceId'], key);
  assert.equal(sql(dataDir, `SELECT count(*) FROM blobs WHERE key = '${key}' AND deleted_at IS NULL`), '1');
});

writeTest('media in a canvas edit stand with the other objects and may be framed', async (t) => {
  const dataDir = fixtureDataDir(t, 'basic');
  const png = onePixelPng();
  place(dataDir, { 'dot.png': png, 'report.pdf': pdf });
  const { client } = await connect(t, dataDir, { enableWrites: true });

  const result = await succeed(client, 'ostrel_edit_canvas', {
    ...board,
    nodes: [{ id: 'n1', text: 'Shape', position: [0, 0] }],
    links: [{ id: 'web', target: { kind: 'external', url: 'https://example.com/' }, position: [0, 300] }],
    media: [
      { id: 'file', filePath: 'report.pdf', position: [300, 0] },
      { id: 'pic', filePath: 'dot.png', position: [300, 100], kind: 'attachment' },
    ],
    frames: [{ id: 'f1', title: 'All', bounds: [-10, -10, 800, 500], childIds: ['n1', 'web', 'file', 'pic'] }],
  });
  assert.deepEqual(result.upsertedIds, ['n1', 'f1', 'web', 'file', 'pic']);
  assert.deepEqual(
    result.importedMedia.map((m) => [m.blockId, m.kind, m.mimeType]),
    [
      ['file', 'attachment', 'application/pdf'],
      ['pic', 'attachment', 'image/png'],
    ],
  );
  const blocks = await boardBlocks(client);
  assert.equal(blocks.pic['sys:flavour'], 'ostrel:attachment');
  assert.equal(blocks.pic['prop:type'], 'image/png');
  assert.equal(blocks.f1['prop:childElementIds.pic'], true);
  assert.ok(blocks.web['prop:index'] < blocks.file['prop:index']);
  assert.ok(blocks.file['prop:index'] < blocks.pic['prop:index']);
  assert.ok(blocks.pic['prop:index'] < blocks.f1['prop:index']);
});

writeTest('refused imports leave the database as it was', async (t) => {
  const dataDir = fixtureDataDir(t, 'basic');
  const { client } = await connect(t, dataDir, { enableWrites: true });
  const bytes = readFileSync(basicDatabase(dataDir));

  const noFolder = await call(client, 'ostrel_import_media', {
    ...board,
    media: [{ id: 'x', filePath: 'dot.png', position: [0, 0] }],
  });
  assert.match(noFolder.structuredContent.error, /^Place media in <OSTREL_DATA_DIR>\/mcp-imports before importing: /);

  place(dataDir, { 'notes.txt': 'plain text', 'dot.png': onePixelPng() });
  writeFileSync(path.join(dataDir, 'outside.png'), onePixelPng());
  const cases = [
    [
      { id: 'x', filePath: '../outside.png', position: [0, 0] },
      `Media file must be inside ${realpathSync(path.join(dataDir, 'mcp-imports'))}`,
    ],
    [
      { id: 'x', filePath: 'notes.txt', position: [0, 0], kind: 'image' },
      'Native image import supports PNG, JPEG, GIF and WebP; use attachment for other formats',
    ],
    [{ id: 's1', filePath: 'dot.png', position: [0, 0] }, 'Block ID s1 collides with a surface element'],
  ];
  for (const [entry, error] of cases) {
    const refused = await call(client, 'ostrel_import_media', { ...board, media: [entry] });
    assert.equal(refused.isError, true);
    assert.deepEqual(refused.structuredContent, { error });
  }
  assert.deepEqual(readFileSync(basicDatabase(dataDir)), bytes);
});
