// The official MCP client against the built program.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { McpError } from '@modelcontextprotocol/sdk/types.js';

import { assertSameJson, connect, fixtureDataDir, fixturesDir, tempDir, writeTest } from './helpers.js';

const toolNames = [
  'ostrel_create_diagram',
  'ostrel_create_document',
  'ostrel_draw_pen',
  'ostrel_edit_canvas',
  'ostrel_erase_canvas',
  'ostrel_import_media',
  'ostrel_list_documents',
  'ostrel_list_workspaces',
  'ostrel_read_canvas',
  'ostrel_read_document',
  'ostrel_search_documents',
];

const parameterTypes = {
  ostrel_list_documents: 'ListParams',
  ostrel_read_document: 'ReadParams',
  ostrel_search_documents: 'SearchParams',
  ostrel_create_document: 'CreateParams',
  ostrel_create_diagram: 'CreateDiagram',
  ostrel_read_canvas: 'CanvasParams',
  ostrel_edit_canvas: 'EditCanvas',
  ostrel_draw_pen: 'DrawPen',
  ostrel_erase_canvas: 'EraseCanvas',
  ostrel_import_media: 'ImportMedia',
};
const publishedSchemas = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'params', 'schemas');

test('the handshake reports tools only, the layer identity and the instructions', async (t) => {
  const { client, stderr } = await connect(t, tempDir(t));
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  assert.deepEqual(client.getServerVersion(), { name: 'ostrel-mcp', version: '1.0.0' });
  const instructions = client.getInstructions();
  assert.equal(Buffer.byteLength(instructions), 492);
  assert.equal(
    createHash('sha256').update(instructions).digest('hex'),
    '903f9026615310255b8fba12d709ac0aed1c12e584b5a658cb2be116597adabe',
  );
  await client.ping();
  assert.equal(stderr(), '');
});

test('later requests are framed by the version the handshake agreed on, not the one asked for', async (t) => {
  for (const askVersion of [undefined, '2026-07-28']) {
    const { client, transport, errors, stderr } = await connect(t, tempDir(t), { askVersion });
    const seen = [];
    const onmessage = transport.onmessage;
    transport.onmessage = (message, extra) => {
      seen.push(message);
      onmessage(message, extra);
    };
    assert.deepEqual(await client.ping(), {});
    const listed = await client.listTools();
    assert.equal(listed.tools.length, 11);
    const raw = seen.find((m) => m.result?.tools !== undefined);
    assert.deepEqual(Object.keys(raw.result), ['tools'], `asked ${askVersion ?? 'its own latest'}`);
    assert.deepEqual(errors, []);
    assert.equal(stderr(), '');
    await client.close();
  }
});

test('tools/list gives the eleven tools sorted by name with object schemas and four hints', async (t) => {
  const { client } = await connect(t, tempDir(t));
  const { tools, nextCursor } = await client.listTools({ cursor: 'ignored' });
  assert.equal(nextCursor, undefined);
  assert.deepEqual(
    tools.map((tool) => tool.name),
    toolNames,
  );
  for (const tool of tools) {
    assert.deepEqual(Object.keys(tool), ['name', 'description', 'inputSchema', 'annotations']);
    assert.deepEqual(Object.keys(tool.annotations), ['readOnlyHint', 'destructiveHint', 'idempotentHint', 'openWorldHint']);
    assert.equal(tool.annotations.openWorldHint, false);
    assert.equal(tool.inputSchema.type, 'object');
    assert.equal(tool.inputSchema.title, undefined);
  }
  const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
  assert.deepEqual(byName.ostrel_list_workspaces.inputSchema, { properties: {}, type: 'object' });
  // The other schemas are the published documents kept beside the parameter types' unit tests.
  for (const [name, type] of Object.entries(parameterTypes)) {
    const published = JSON.parse(readFileSync(path.join(publishedSchemas, `${type}.json`), 'utf8'));
    assert.deepEqual(byName[name].inputSchema, published, name);
  }
  assert.deepEqual(byName.ostrel_edit_canvas.annotations, {
    readOnlyHint: false,
    destructiveHint: true,
    idempotentHint: false,
    openWorldHint: false,
  });
});

test('list workspaces reports the fixture workspace and ignores any arguments', async (t) => {
  const { client, stderr } = await connect(t, fixtureDataDir(t, 'basic'));
  const plain = await client.callTool({ name: 'ostrel_list_workspaces' });
  assert.equal(plain.isError, false);
  assertSameJson(plain);
  assert.deepEqual(
    plain.structuredContent.workspaces.map((w) => w.id),
    ['basic'],
  );
  assert.equal(plain.structuredContent.writesEnabled, false);
  const withArguments = await client.callTool({ name: 'ostrel_list_workspaces', arguments: { x: 1, workspaceId: 'no' } });
  assert.deepEqual(withArguments, plain);
  assert.equal(stderr(), '');
});

test('list documents pages through the fixture and reports range errors as error results', async (t) => {
  const { client } = await connect(t, fixtureDataDir(t, 'basic'));
  const all = await client.callTool({ name: 'ostrel_list_documents', arguments: { workspaceId: 'basic' } });
  assert.equal(all.isError, false);
  assertSameJson(all);
  assert.deepEqual(
    all.structuredContent.documents.map((d) => [d.id, d.mode]),
    [
      ['doc', 'page'],
      ['board', 'wideboard'],
    ],
  );
  assert.equal(all.structuredContent.total, 2);
  const second = await client.callTool({
    name: 'ostrel_list_documents',
    arguments: { workspaceId: 'basic', offset: 1, limit: 1 },
  });
  assert.deepEqual(second.structuredContent.documents, [all.structuredContent.documents[1]]);
  const zero = await client.callTool({ name: 'ostrel_list_documents', arguments: { workspaceId: 'basic', limit: 0 } });
  assert.deepEqual(zero.structuredContent, { error: 'limit must be between 1 and 200' });
  assert.equal(zero.isError, true);
});

writeTest('create document writes only when enabled, and a repeat with the same id changes nothing', async (t) => {
  const dataDir = fixtureDataDir(t, 'basic');
  const args = { workspaceId: 'basic', title: 'Plan', content: 'First line', documentId: 'e2e-plan' };
  const readOnly = await connect(t, dataDir);
  const refused = await readOnly.client.callTool({ name: 'ostrel_create_document', arguments: args });
  assert.equal(refused.isError, true);
  assert.match(refused.structuredContent.error, /^Writes disabled\./);

  const { client, stderr } = await connect(t, dataDir, { enableWrites: true });
  const created = await client.callTool({ name: 'ostrel_create_document', arguments: args });
  assert.equal(created.isError, false, JSON.stringify(created));
  assertSameJson(created);
  assert.equal(created.structuredContent.documentId, 'e2e-plan');
  assert.equal(created.structuredContent.mode, 'page');
  assert.equal(created.structuredContent.alreadyExists, false);
  const again = await client.callTool({ name: 'ostrel_create_document', arguments: args });
  assert.equal(again.structuredContent.alreadyExists, true);
  const listed = await client.callTool({ name: 'ostrel_list_documents', arguments: { workspaceId: 'basic' } });
  assert.ok(listed.structuredContent.documents.some((d) => d.id === 'e2e-plan' && d.title === 'Plan'));
  assert.equal(stderr(), '');
});

test('read document returns the Markdown the fixture manifest gives, a window at a time', async (t) => {
  const manifest = JSON.parse(readFileSync(path.join(fixturesDir, 'basic', 'fixture-manifest.json'), 'utf8'));
  const expected = manifest.documents.doc;
  const { client } = await connect(t, fixtureDataDir(t, 'basic'));
  const whole = await client.callTool({
    name: 'ostrel_read_document',
    arguments: { workspaceId: 'basic', documentId: 'doc' },
  });
  assert.equal(whole.isError, false);
  assertSameJson(whole);
  assert.equal(whole.structuredContent.markdown, expected.markdown);
  assert.equal(whole.structuredContent.title, expected.title);
  assert.equal(whole.structuredContent.mode, expected.mode);
  assert.equal(whole.structuredContent.totalChars, expected.totalChars);
  assert.equal(whole.structuredContent.hasMore, false);

  let markdown = '';
  for (let offset = 0; offset !== null; ) {
    const part = await client.callTool({
      name: 'ostrel_read_document',
      arguments: { workspaceId: 'basic', documentId: 'doc', offset, maxChars: 10 },
    });
    markdown += part.structuredContent.markdown;
    offset = part.structuredContent.nextOffset;
  }
  assert.equal(markdown, expected.markdown);

  const trashed = await client.callTool({
    name: 'ostrel_read_document',
    arguments: { workspaceId: 'basic', documentId: 'old-notes' },
  });
  assert.equal(trashed.isError, true);
  const tooMany = await client.callTool({
    name: 'ostrel_read_document',
    arguments: { workspaceId: 'basic', documentId: 'doc', maxChars: 100001 },
  });
  assert.deepEqual(tooMany.structuredContent, { error: 'maxChars must be between 1 and 100000' });
});

test('search documents finds text ignoring case and reports range errors', async (t) => {
  const { client } = await connect(t, fixtureDataDir(t, 'basic'));
  const found = await client.callTool({
    name: 'ostrel_search_documents',
    arguments: { workspaceId: 'basic', query: 'FIRST' },
  });
  assert.equal(found.isError, false);
  assertSameJson(found);
  assert.deepEqual(
    found.structuredContent.results.map((r) => r.documentId),
    ['doc'],
  );
  const byTitle = await client.callTool({
    name: 'ostrel_search_documents',
    arguments: { workspaceId: 'basic', query: 'board' },
  });
  assert.ok(byTitle.structuredContent.results.some((r) => r.documentId === 'board' && r.titleMatch === true));
  const zero = await client.callTool({
    name: 'ostrel_search_documents',
    arguments: { workspaceId: 'basic', query: 'x', limit: 0 },
  });
  assert.deepEqual(zero.structuredContent, { error: 'limit must be between 1 and 100' });
});

test('list workspaces on a folder without workspaces is an error result', async (t) => {
  const dir = tempDir(t);
  const { client } = await connect(t, dir);
  const result = await client.callTool({ name: 'ostrel_list_workspaces' });
  assert.equal(result.isError, true);
  assertSameJson(result);
  assert.deepEqual(Object.keys(result.structuredContent), ['error']);
  assert.match(result.structuredContent.error, /^No local workspaces at /);
});

test('an unknown tool is a protocol error and touches nothing', async (t) => {
  const { client } = await connect(t, tempDir(t));
  for (const name of ['ostrel_LIST_workspaces', 'ostrel_list_workspaces ', '']) {
    await assert.rejects(client.callTool({ name }), (error) => {
      assert.ok(error instanceof McpError);
      assert.equal(error.code, -32602);
      assert.match(error.message, /tool not found/);
      return true;
    });
  }
});

test('arguments that do not decode give an error result without structured content', async (t) => {
  const { client } = await connect(t, tempDir(t));
  const cases = [
    ['ostrel_list_documents', undefined, 'failed to deserialize parameters: missing field `workspaceId`'],
    ['ostrel_read_document', { workspaceId: 'w' }, 'failed to deserialize parameters: missing field `documentId`'],
    [
      'ostrel_list_documents',
      { workspaceId: 'w', limit: -1 },
      'failed to deserialize parameters: invalid value: integer `-1`, expected usize',
    ],
    [
      'ostrel_read_canvas',
      { workspaceId: 'w', documentId: 'd', x: 1 },
      'failed to deserialize parameters: unknown field `x`, expected `workspaceId` or `documentId`',
    ],
  ];
  for (const [name, args, text] of cases) {
    const result = await client.callTool({ name, arguments: args });
    assert.deepEqual(result, { content: [{ type: 'text', text }], isError: true }, name);
  }
});

test('calls run side by side and a cancelled call leaves the session working', async (t) => {
  const { client, errors, stderr } = await connect(t, fixtureDataDir(t, 'basic'));
  const calls = [];
  for (let i = 0; i < 8; i += 1) calls.push(client.callTool({ name: 'ostrel_list_workspaces' }));
  const results = await Promise.all(calls);
  for (const result of results) assert.deepEqual(result, results[0]);

  const controller = new AbortController();
  const cancelled = client.callTool({ name: 'ostrel_list_workspaces' }, undefined, { signal: controller.signal });
  controller.abort('changed my mind');
  await assert.rejects(cancelled);
  const after = await client.callTool({ name: 'ostrel_list_workspaces' });
  assert.deepEqual(after, results[0]);
  // The cancelled call may have been answered before the cancellation arrived; the
  // client then drops that answer. Nothing else may go wrong.
  assert.deepEqual(
    errors.filter((error) => !/unknown message ID/.test(error.message)),
    [],
  );
  assert.equal(stderr(), '');
});
